// The view a chart opens on, shared by the market chart and the Smart Chart.

// The visible logical range: from the first time at or after the range
// start to the last index plus 6 bars of right margin.
export function fitRange(times: number[], start: number, all: boolean): { from: number; to: number } {
  let rising = true;
  for (let i = 1; i < times.length && rising; i++) rising = times[i - 1] < times[i];
  const sorted = rising ? times : [...new Set(times)].sort((a, b) => a - b);
  let from = 0;
  if (!all && sorted.length > 0) {
    const i = sorted.findIndex((t) => t >= start);
    from = i === -1 ? sorted.length - 1 : i;
  }
  return { from, to: Math.max(sorted.length - 1, 0) + 6 };
}
