import { describe, expect, it } from "vitest";

import { PLAIN_TEXTS, REFUSED_TEXTS } from "../testing/typedTexts";
import { amountField, percentField, priceField, readPlainDecimal, wholeField } from "./typedNumber";

describe("the one reader of typed numbers", () => {
  it.each(REFUSED_TEXTS)("refuses %j", (t) => expect(readPlainDecimal(t)).toEqual({ kind: "invalid", text: t.trim() }));
  it.each(PLAIN_TEXTS)("reads %j as %s", (t, n) => expect(readPlainDecimal(t)).toEqual({ kind: "number", value: n }));
  it.each(["", "   "])("finds %j empty", (t) => expect(readPlainDecimal(t)).toEqual({ kind: "empty" }));
});

describe("the fields built on it", () => {
  it.each(REFUSED_TEXTS)("an amount, a price and a percentage refuse %j with a sentence naming it", (t) => {
    for (const f of [amountField(t), priceField(t), percentField(t, "a weight", 100)]) {
      expect(f.value).toBeNull();
      expect(f.error).toContain(`“${t}” is not a`);
    }
  });

  it.each([
    ["0", amountField("0"), null, "Type an amount above 0."],
    ["0 price", priceField("0"), null, "Type a price above 0."],
    ["empty, silent", amountField(""), null, ""],
    ["empty, with its sentence", amountField("", "Type the amount."), null, "Type the amount."],
    ["a weight of 0", percentField("0", "a weight", 100), 0, ""],
    ["a weight over 100", percentField("100.5", "a weight", 100), null, "Type a percentage from 0 to 100."],
    ["a port", wholeField("7422", "a port", 1024, 65535), 7422, ""],
    ["a port too high", wholeField("99999", "a port", 1024, 65535), null, "A port is a whole number from 1024 to 65535: “99999” is outside."],
    ["a port with decimals", wholeField("7422.5", "a port", 1024, 65535), null, "“7422.5” is not a port: type a whole number from 1024 to 65535."],
    ["an empty port", wholeField("", "a port", 1024, 65535), null, "Type a port from 1024 to 65535."],
  ])("%s", (_, f, value, error) => expect(f).toEqual({ value, error }));
});
