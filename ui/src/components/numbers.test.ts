import { describe, expect, it } from "vitest";

import { readNumber } from "./numbers";

describe("readNumber", () => {
  it.each([
    [undefined, { kind: "empty" }],
    [null, { kind: "empty" }],
    ["", { kind: "empty" }],
    ["   ", { kind: "empty" }],
    [60000, { kind: "number", value: 60000 }],
    ["60000", { kind: "number", value: 60000 }],
    [" 61000.5 ", { kind: "number", value: 61000.5 }],
    ["0.001", { kind: "number", value: 0.001 }],
    [".5", { kind: "number", value: 0.5 }],
    ["5.", { kind: "number", value: 5 }],
    ["-5", { kind: "number", value: -5 }],
    ["+2", { kind: "number", value: 2 }],
    ["1e3", { kind: "number", value: 1000 }],
    ["0", { kind: "number", value: 0 }],
    ["6O000", { kind: "invalid", text: "6O000" }],
    ["60,000", { kind: "invalid", text: "60,000" }],
    ["0x10", { kind: "invalid", text: "0x10" }],
    ["Infinity", { kind: "invalid", text: "Infinity" }],
    ["1e999", { kind: "invalid", text: "1e999" }],
    ["$100", { kind: "invalid", text: "$100" }],
    ["1.2.3", { kind: "invalid", text: "1.2.3" }],
    ["abc", { kind: "invalid", text: "abc" }],
    [Number.NaN, { kind: "invalid", text: "NaN" }],
  ])("%j reads as %j", (input, expected) => {
    expect(readNumber(input)).toEqual(expected);
  });
});
