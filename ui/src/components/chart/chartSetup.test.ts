import { describe, expect, it } from "vitest";

import { chartLocale, chartOptions } from "./chartSetup";

describe("the chart's language", () => {
  it.each([
    ["en-GB", "en-GB"],
    ["de", "de"],
    ["C", "en-US"],
    ["C.UTF-8", "en-US"],
    ["en_GB.UTF-8", "en-GB"],
    ["", "en-US"],
    [undefined, "en-US"],
  ])("reads %s as %s", (language, tag) => {
    expect(chartLocale(language)).toBe(tag);
  });

  it("gives tags the date formatting accepts, and hands one to the chart", () => {
    for (const language of ["C", "POSIX", "en_GB.UTF-8", "fr-FR", "x"]) {
      expect(() => new Date(0).toLocaleString(chartLocale(language), { timeZone: "UTC", month: "short" })).not.toThrow();
    }
    expect(chartOptions("#fff").localization?.locale).toBe(chartLocale());
  });
});
