import { describe, expect, it } from "vitest";

import { cardRange } from "./ruleWindow";

const ten = Array.from({ length: 10 }, () => 100);

describe("cardRange", () => {
  it.each<[string, number[], number, number, number, number, number, Partial<ReturnType<typeof cardRange>>]>([
    // heights, gap, listTop, viewTop, viewHeight, margin
    ["the top of a long list", ten, 10, 0, 0, 250, 0, { start: 0, end: 3, above: 0, below: 7 * 110 - 10, total: 1090 }],
    ["the middle, with a margin", ten, 10, 0, 440, 200, 100, { start: 3, end: 7, above: 3 * 110 - 10, below: 3 * 110 - 10 }],
    ["the end", ten, 10, 0, 900, 400, 0, { start: 8, end: 10, below: 0 }],
    ["a list below the view", ten, 10, 2000, 0, 500, 100, { start: 10, end: 10, above: 1090, below: 0 }],
    ["a list above the view", ten, 10, 0, 5000, 500, 100, { start: 10, end: 10, above: 1090, below: 0 }],
    ["a list that starts inside the view", ten, 10, 300, 0, 500, 0, { start: 0, end: 2 }],
    ["an empty list", [], 8, 0, 0, 500, 0, { start: 0, end: 0, above: 0, below: 0, total: 0 }],
    ["uneven heights", [50, 300, 50, 50], 0, 0, 320, 40, 0, { start: 1, end: 3, above: 50, below: 50 }],
  ])("%s", (_, heights, gap, listTop, viewTop, viewHeight, margin, expected) => {
    const r = cardRange(heights, gap, listTop, viewTop, viewHeight, margin);
    expect(r).toMatchObject(expected);
    // The spacers, the drawn cards and their gaps always add up to the list.
    if (r.start < r.end) {
      const drawn = heights.slice(r.start, r.end).reduce((a, b) => a + b, 0) + (r.end - r.start - 1) * gap;
      const gaps = (r.start > 0 ? gap : 0) + (r.end < heights.length ? gap : 0);
      expect(r.above + drawn + r.below + gaps).toBe(r.total);
    }
  });
});
