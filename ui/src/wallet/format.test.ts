import { describe, expect, it } from "vitest";

import { healthBadge, txBadge, impactText, netText } from "./format";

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

describe("a venue's net value", () => {
  it.each([
    [99.9, "net ≈ $99.90"],
    [1234.5678, "net ≈ $1,234.57"],
    [12.3456789, "net ≈ $12.35"],
    [-3.456, "net ≈ -$3.46"],
    [-0.001, "net ≈ $0.00"],
  ])("%f reads %s", (n, text) => expect(netText(n)).toBe(text));
});
