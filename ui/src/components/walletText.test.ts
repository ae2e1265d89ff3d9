import { describe, expect, it } from "vitest";

import { isKnownVenue, netText } from "./walletText";

describe("a venue's net value", () => {
  it.each([
    [99.9, "net ≈ $99.90"],
    [1234.5678, "net ≈ $1,234.57"],
    [12.3456789, "net ≈ $12.35"],
    [-3.456, "net ≈ -$3.46"],
    [-0.001, "net ≈ $0.00"],
  ])("%f reads %s", (n, text) => expect(netText(n)).toBe(text));
});


describe("a known swap venue", () => {
  it.each([
    ["uniswap", true],
    ["definitive", true],
    ["toString", false],
    ["__proto__", false],
    ["", false],
    [7, false],
  ])("%s is known: %s", (v, known) => expect(isKnownVenue(v)).toBe(known));
});
