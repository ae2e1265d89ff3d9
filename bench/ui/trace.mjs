// Chromium's performance trace of a page while `run` runs, and the
// main-thread task and frame figures read from it.

export async function traced(page, run) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", {
    categories: ["devtools.timeline", "disabled-by-default-devtools.timeline.frame", "toplevel"].join(","),
    transferMode: "ReportEvents",
  });
  await run();
  await cdp.send("Tracing.end");
  await done;
  await cdp.detach();
  return events;
}

function percentile(xs, p) {
  if (xs.length === 0) return 0;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

// The renderer's main thread: top-level task durations; the compositor's
// frames: intervals between drawn frames.
export function frames(events) {
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const tasks = events
    .filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === "X" && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask"))
    .map((e) => e.dur / 1000);
  const draws = events.filter((e) => e.name === "DrawFrame" && (!main || e.pid === main.pid)).map((e) => e.ts / 1000).sort((a, b) => a - b);
  const intervals = draws.slice(1).map((t, i) => t - draws[i]);
  const r = (x) => Math.round(x * 100) / 100;
  return {
    tasks: tasks.length,
    work_worst_ms: r(Math.max(0, ...tasks)),
    work_p99_ms: r(percentile(tasks, 99)),
    frames: draws.length,
    interval_worst_ms: r(Math.max(0, ...intervals)),
    interval_p99_ms: r(percentile(intervals, 99)),
  };
}
