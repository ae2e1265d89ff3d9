// The alert chime: two sine tones synthesised with the page's audio engine,
// no sound file.

type AudioCtor = typeof AudioContext;

let context: AudioContext | null | undefined;

function audio(): AudioContext | null {
  if (context !== undefined) return context;
  const w = window as unknown as { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  try {
    context = Ctor ? new Ctor() : null;
  } catch {
    context = null;
  }
  return context;
}

export function chimeVolume(volume: unknown): number {
  const v = typeof volume === "number" ? volume : Number(volume);
  if (Number.isNaN(v)) return 0;
  return Math.min(1, Math.max(0, v));
}

const TONES = [
  { frequency: 880, start: 0, length: 0.35, peak: 1 },
  { frequency: 1175, start: 0.18, length: 0.45, peak: 0.9 },
];

export function playAlertChime(volume: number = 0.5): void {
  const ctx = audio();
  if (!ctx) return;
  if (ctx.state === "suspended") ctx.resume().catch(() => {});
  const v = chimeVolume(volume);
  if (v === 0) return;
  const t0 = ctx.currentTime;
  for (const tone of TONES) {
    const start = t0 + tone.start;
    const end = start + tone.length;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.value = tone.frequency;
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(tone.peak * v, start + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.001, end);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(start);
    osc.stop(end + 0.05);
  }
}
