// Runs `run` once the frame in progress has been painted and the page is
// idle: start-up work the first screen does not need (the wallet's relay
// client, its configuration) must not hold up the frame that shows the
// core's answers. Returns a cancel.
export function afterPaint(run: () => void, idleLimitMs = 1500): () => void {
  let cancelled = false;
  let idle: number | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const go = () => {
    if (!cancelled) run();
  };
  const whenIdle = () => {
    if (cancelled) return;
    if (typeof window.requestIdleCallback === "function") idle = window.requestIdleCallback(go, { timeout: idleLimitMs });
    else timer = setTimeout(go, 50);
  };
  // The frame being built is painted before the second animation frame.
  if (typeof window.requestAnimationFrame === "function")
    window.requestAnimationFrame(() => window.requestAnimationFrame(whenIdle));
  else timer = setTimeout(whenIdle, 0);
  return () => {
    cancelled = true;
    if (idle !== undefined && typeof window.cancelIdleCallback === "function") window.cancelIdleCallback(idle);
    if (timer !== undefined) clearTimeout(timer);
  };
}

// Settles once the frame in progress has been painted, counted from the
// call: a load that the frame shows only a place for starts after it, so its
// scripts are not evaluated while that frame waits.
export function nextFramePainted(): Promise<void> {
  return new Promise<void>((resolve) => {
    if (typeof window.requestAnimationFrame === "function")
      window.requestAnimationFrame(() => window.requestAnimationFrame(() => resolve()));
    else setTimeout(resolve, 0);
  });
}
