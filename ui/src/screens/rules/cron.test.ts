import { describe, expect, it } from "vitest";

import { cronCardText, cronProblem } from "./cron";
import { validateRule } from "./ruleChecks";

// The same texts the core's parser is tested with, and the same messages.
describe("the cron dialect", () => {
  it.each([
    "@yearly",
    "@monthly",
    "@weekly",
    "@daily",
    "@hourly",
    "  @daily  ",
    "0 0 9 * * Mon-Fri",
    "0 0 9 * * MON-fri",
    "0 0 12 * * tues,THURS",
    "0 0 12 * * Saturday",
    "0 0 0 * * 1",
    "0 0 0 * * 7",
    "0 0 0 ? * 2",
    "0 0 0 13 * Fri",
    "0 0 0 1 JUL,jan *",
    "0 0 0 1 march-april *",
    "0 0 0 1 11 ?",
    "*/15 * * * * *",
    "5/20 * * * * *",
    "0 10-30/10 * * * *",
    "0 0 1,13,22 * * *",
    "0 * * * * *",
    "0 0 0 31 * *",
    "0 0 0 29 2 *",
    "59 59 23 31 12 *",
    "0 0 0 * * *",
    "0 0 0 1 * *",
    "0 0 0 1 1 * 2030",
    "0 0 0 1 1 * 2026-2027",
    "0 0 0 1 1 * 1999",
    "0 0 0 31 12 * 2100",
    "0 0 0 30 2 *",
    "0 0 0 1 1 *",
    "* * * * * *",
    "0 0 0 1 1 * 2030",
  ])("reads %j", (text) => expect(cronProblem(text)).toBeNull());

  it.each([
    ["", "Invalid expression: expected 6 or 7 fields, found 0"],
    ["0 9 * * 1", "Invalid expression: expected 6 or 7 fields, found 5"],
    ["0 0 9 * * * 2026 1", "Invalid expression: expected 6 or 7 fields, found 8"],
    ["every day at noon", "Invalid expression: expected 6 or 7 fields, found 4"],
    ["@fortnightly", "Invalid expression: unknown shorthand '@fortnightly'"],
    ["@DAILY", "Invalid expression: unknown shorthand '@DAILY'"],
    ["60 * * * * *", "Invalid expression: 60 is out of range for the second field (0-59)"],
    ["0 0 24 * * *", "Invalid expression: 24 is out of range for the hour field (0-23)"],
    ["0 0 0 0 * *", "Invalid expression: 0 is out of range for the day of month field (1-31)"],
    ["0 0 0 * 13 *", "Invalid expression: 13 is out of range for the month field (1-12)"],
    ["0 0 0 * * 0", "Invalid expression: 0 is out of range for the day of week field (1-7)"],
    ["0 0 0 * * 8", "Invalid expression: 8 is out of range for the day of week field (1-7)"],
    ["0 0 0 * * * 1969", "Invalid expression: 1969 is out of range for the year field (1970-2100)"],
    ["0 0 0 * * * 2101", "Invalid expression: 2101 is out of range for the year field (1970-2100)"],
    ["0 0 99999999999999999999 * * *", "Invalid expression: 99999999999999999999 is out of range for the hour field (0-23)"],
    ["*/0 * * * * *", "Invalid expression: a step of 0 in the second field"],
    ["0 */x * * * *", "Invalid expression: 'x' is not a step in the minute field"],
    ["0 5- * * * *", "Invalid expression: empty value in the minute field"],
    ["0 0 5-3 * * *", "Invalid expression: the range 5-3 in the hour field runs backwards"],
    ["0 1,,2 * * * *", "Invalid expression: an empty list item in the minute field"],
    ["0 0 ? * * *", "Invalid expression: '?' is not allowed in the hour field"],
    ["0 0 0 * ? *", "Invalid expression: '?' is not allowed in the month field"],
    ["0 0 0 ?/2 * *", "Invalid expression: '?' takes no step in the day of month field"],
    ["0 0 0 * * funday", "Invalid expression: 'funday' is not a value of the day of week field"],
    ["0 0 0 * * mon-x", "Invalid expression: 'x' is not a value of the day of week field"],
    ["0 0 jan * * *", "Invalid expression: 'jan' is not a value of the hour field"],
    ["0 0 1x * * *", "Invalid expression: '1x' is not a value of the hour field"],
    ["-1 * * * * *", "Invalid expression: empty value in the second field"],
    ["every monday", "Invalid expression: expected 6 or 7 fields, found 2"],
  ])("refuses %j: %s", (text, message) => expect(cronProblem(text)).toBe(message));
});

describe("a schedule rule whose cron does not parse", () => {
  const rule = (cron: string, active = true) => ({ id: "s", name: "Weekly", type: "schedule_trigger", active, schedule: { cron }, action: { type: "notify" } });
  it("says so on its card while it is on", () => {
    expect(cronCardText(rule("every monday"))).toBe(
      "Its cron “every monday” does not parse (expected 6 or 7 fields, found 2) — it cannot fire until it is corrected.",
    );
    expect(cronCardText(rule("every monday", false))).toBeNull();
    expect(cronCardText(rule("0 0 9 * * Mon"))).toBeNull();
  });
  it("is refused by the editor at its Cron field", () => {
    expect(validateRule(rule("every monday"))["schedule.cron"]).toBe("The cron expression does not parse: expected 6 or 7 fields, found 2.");
    expect(validateRule(rule("0 0 9 * * Mon-Fri"))["schedule.cron"]).toBeUndefined();
  });
});
