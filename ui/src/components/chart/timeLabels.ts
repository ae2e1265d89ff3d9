// The time axis and crosshair texts, the very ones the chart would write by
// itself, from formatters made once per language. The chart's own formatting
// builds a fresh date formatter for every label it writes, which is most of
// the cost of drawing the time axis while scrolling through long history.

import type { Time } from "lightweight-charts";

// The chart's tick-mark kinds, by number: Year, Month, DayOfMonth, Time,
// TimeWithSeconds.
const tickOptions: readonly Intl.DateTimeFormatOptions[] = [
  { timeZone: "UTC", year: "numeric" },
  { timeZone: "UTC", month: "short" },
  { timeZone: "UTC", day: "numeric" },
  { timeZone: "UTC", hour12: false, hour: "2-digit", minute: "2-digit" },
  { timeZone: "UTC", hour12: false, hour: "2-digit", minute: "2-digit", second: "2-digit" },
];

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string | undefined, key: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const id = `${locale ?? ""}|${key}`;
  let f = formatters.get(id);
  if (!f) formatters.set(id, (f = new Intl.DateTimeFormat(locale, options)));
  return f;
}

// Seconds since 1970 (UTC) of a chart time: a timestamp, a business day or
// its "yyyy-mm-dd" text.
function secondsOf(time: Time): number {
  if (typeof time === "number") return time;
  if (typeof time === "string") return Date.parse(time) / 1000;
  return Date.UTC(time.year, time.month - 1, time.day) / 1000;
}

export function tickMarkText(time: Time, tickMarkType: number, locale?: string): string | null {
  const options = tickOptions[tickMarkType];
  if (!options) return null;
  return formatter(locale, `tick${tickMarkType}`, options).format(new Date(secondsOf(time) * 1000));
}

// Zero-padded to `width` digits, cut to the last `width` as the chart does.
const lead = (n: number, width: number) => (Number.isFinite(n) ? `0000${n}`.slice(-width) : "n/a");
const two = (n: number) => lead(n, 2);

export interface CrosshairTimeFormat {
  locale?: string;
  dateFormat?: string;
  timeVisible?: boolean;
  secondsVisible?: boolean;
}

// The crosshair's label on the time axis: the date in the chart's date
// format ("dd MMM 'yy" unless set), then, when times are shown, three
// spaces and the UTC time.
export function crosshairTimeFormatter({ locale, dateFormat = "dd MMM 'yy", timeVisible = false, secondsVisible = true }: CrosshairTimeFormat): (time: Time) => string {
  const long = formatter(locale, "monthLong", { timeZone: "UTC", month: "long" });
  const short = formatter(locale, "monthShort", { timeZone: "UTC", month: "short" });
  return (time: Time) => {
    const d = new Date(secondsOf(time) * 1000);
    const y = d.getUTCFullYear();
    const m = d.getUTCMonth();
    // The chart names the month from local midnight on its first day: the
    // same calendar day read in UTC gives the same name in every calendar
    // and does not depend on the zone the formatter was made in. The same
    // chain of replacements keeps the same text.
    const first = new Date(Date.UTC(y, m, 1));
    const date = dateFormat
      .replace(/yyyy/g, lead(y, 4))
      .replace(/yy/g, two(y % 100))
      .replace(/MMMM/g, long.format(first))
      .replace(/MMM/g, short.format(first))
      .replace(/MM/g, two(m + 1))
      .replace(/dd/g, two(d.getUTCDate()));
    if (!timeVisible) return date;
    const clock = `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}${secondsVisible ? `:${two(d.getUTCSeconds())}` : ""}`;
    return `${date}   ${clock}`;
  };
}
