import { describe, expect, it } from "vitest";

import { healthBadge, txBadge, impactText } from "./format";

describe("wallet texts", () => {
  it("badges", () => {
    expect([healthBadge("connected"), healthBadge("expiring"), healthBadge("degraded"), healthBadge("nope")]).toEqual([
      "on",
      "warn",
      "warn",
      "off",
    ]);
    expect(["pending", "confirmed", "failed", "dropped", "odd"].map((s) => txBadge(s).label)).toEqual([
      "Pending",
      "Confirmed",
      "Failed",
      "Not mined",
      "Pending",
    ]);
  });
});

describe("price impact", () => {
  it.each([
    [0.015, "1.50%"],
    [0.0001, "0.01%"],
    [0, "0.00%"],
    [null, "—"],
    [undefined, "—"],
    [Number.NaN, "—"],
  ])("the core's fraction %s reads %s", (fraction, text) => {
    expect(impactText(fraction)).toBe(text);
  });
});
