import { describe, expect, it } from "vitest";

import { gasText, tokenAmount } from "./format";

describe("token amounts", () => {
  it.each([
    [1234.5678, undefined, "1,234.57"],
    [12.345678, undefined, "12.3457"],
    [0.00012345, undefined, "0.000123"],
    [0.5, undefined, "0.5"],
    [-2.5, undefined, "-2.5"],
    [1234.5678, "de-DE", "1.234,57"],
    [1234.5678, "fr-FR", "1\u202f234,57"],
    [0.00012345, "de-DE", "0,000123"],
    [Number.NaN, undefined, "—"],
    [Number.POSITIVE_INFINITY, "en-US", "—"],
  ])("%f in %s reads %s", (n, locale, text) => expect(tokenAmount(n, locale)).toBe(text));
});

describe("network gas", () => {
  it.each([
    [1.234, undefined, "$1.23"],
    [0.01, undefined, "$0.01"],
    [0.004, undefined, "<$0.01"],
    [0, undefined, "<$0.01"],
    [0.004, "$<0.01", "$<0.01"],
    [1234.5, undefined, "$1,234.50"],
    [null, undefined, null],
    [undefined, undefined, null],
    [Number.NaN, undefined, null],
  ])("%s dollars (below a cent %s) reads %s", (usd, belowCent, text) => expect(gasText(usd, belowCent)).toBe(text));
});
