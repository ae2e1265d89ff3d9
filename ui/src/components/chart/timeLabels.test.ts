import type { Time } from "lightweight-charts";
import { afterEach, describe, expect, it } from "vitest";

import { chartOptions } from "./chartSetup";
import { crosshairTimeFormatter, tickMarkText } from "./timeLabels";

// What the chart writes by itself: a date formatted afresh for each label.
const tickOptions: Intl.DateTimeFormatOptions[] = [
  { timeZone: "UTC", year: "numeric" },
  { timeZone: "UTC", month: "short" },
  { timeZone: "UTC", day: "numeric" },
  { timeZone: "UTC", hour12: false, hour: "2-digit", minute: "2-digit" },
  { timeZone: "UTC", hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit" },
];
const chartTick = (t: number, type: number, locale: string) => new Date(t * 1000).toLocaleString(locale, tickOptions[type]);
function chartCrosshair(t: number, locale: string, dateFormat: string, timeVisible: boolean, secondsVisible: boolean): string {
  const d = new Date(t * 1000);
  const pad = (v: number, n: number) => `0000000000000000${v}`.slice(-n);
  const month = (style: "long" | "short") => new Date(d.getUTCFullYear(), d.getUTCMonth(), 1).toLocaleString(locale, { month: style });
  const date = dateFormat
    .replace(/yyyy/g, pad(d.getUTCFullYear(), 4))
    .replace(/yy/g, pad(d.getUTCFullYear() % 100, 2))
    .replace(/MMMM/g, month("long"))
    .replace(/MMM/g, month("short"))
    .replace(/MM/g, pad(d.getUTCMonth() + 1, 2))
    .replace(/dd/g, pad(d.getUTCDate(), 2));
  if (!timeVisible) return date;
  const time = (secondsVisible ? "%h:%m:%s" : "%h:%m")
    .replace("%h", pad(d.getUTCHours(), 2))
    .replace("%m", pad(d.getUTCMinutes(), 2))
    .replace("%s", pad(d.getUTCSeconds(), 2));
  return `${date}   ${time}`;
}

const locales = ["en-US", "en-GB", "de-DE", "fr-FR", "ja-JP", "ar-EG", "fa-IR", "th-TH"];
const instants = [
  0,
  Date.UTC(2023, 11, 31, 23, 59, 59) / 1000,
  Date.UTC(2024, 0, 1) / 1000,
  Date.UTC(2024, 1, 29, 13, 5, 7) / 1000,
  Date.UTC(2024, 2, 1, 0, 30) / 1000,
  1_765_000_000,
];

const zone = process.env.TZ;
afterEach(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

describe("time axis labels", () => {
  it("are the chart's own texts for every tick-mark kind and language", () => {
    for (const locale of locales)
      for (let type = 0; type < tickOptions.length; type++)
        for (const t of instants) expect(tickMarkText(t as Time, type, locale), `${locale} ${type} ${t}`).toBe(chartTick(t, type, locale));
  });

  it("read business days as UTC midnight and leave unknown kinds to the chart", () => {
    const day = Date.UTC(2024, 1, 29) / 1000;
    expect(tickMarkText({ year: 2024, month: 2, day: 29 } as Time, 2, "en-GB")).toBe(chartTick(day, 2, "en-GB"));
    expect(tickMarkText("2024-02-29" as Time, 1, "en-GB")).toBe(chartTick(day, 1, "en-GB"));
    expect(tickMarkText(day as Time, 9, "en-GB")).toBeNull();
  });
});

describe("the crosshair's time label", () => {
  it.each([
    ["UTC", "dd MMM 'yy", true, false],
    ["America/New_York", "dd MMM 'yy", true, true],
    ["Pacific/Kiritimati", "dd MMMM yyyy", false, false],
    ["Asia/Kolkata", "yyyy-MM-dd", true, false],
  ] as const)("matches the chart's in %s with %s", (tz, dateFormat, timeVisible, secondsVisible) => {
    process.env.TZ = tz;
    for (const locale of locales) {
      const label = crosshairTimeFormatter({ locale, dateFormat, timeVisible, secondsVisible });
      for (const t of instants) expect(label(t as Time), `${locale} ${t}`).toBe(chartCrosshair(t, locale, dateFormat, timeVisible, secondsVisible));
    }
  });

  it("is given to the chart with its time options, which a caller's options keep", () => {
    const t = Date.UTC(2024, 1, 29, 13, 5, 7) / 1000;
    const own = chartOptions("#fff");
    const locale = own.localization!.locale!;
    expect((own.localization!.timeFormatter as (t: Time) => string)(t as Time)).toBe(chartCrosshair(t, locale, "dd MMM 'yy", true, false));
    expect(own.timeScale!.tickMarkFormatter).toBe(tickMarkText);
    const withSeconds = chartOptions("#fff", { timeScale: { timeVisible: true, secondsVisible: true } });
    expect((withSeconds.localization!.timeFormatter as (t: Time) => string)(t as Time)).toBe(chartCrosshair(t, locale, "dd MMM 'yy", true, true));
    expect(withSeconds.timeScale!.tickMarkFormatter).toBe(tickMarkText);
  });
});
