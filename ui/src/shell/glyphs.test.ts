// Symbols drawn from a font show as boxes where the font lacks them (no
// emoji font is installed on many machines): the interface draws its icons
// itself (components/icons.tsx) and keeps to text every font has.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

const ROOT = join(__dirname, "..");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// Emoji and pictographs, the variation selector that asks for emoji, the
// miscellaneous symbols and dingbats (bar the check and cross marks every
// text font here has), circled letters, technical symbols and the odd
// geometric and musical signs that were used as icons (the plain white
// square is in every text font).
const FONT_DEPENDENT =
  /[\u{1F000}-\u{1FFFF}\u{2600}-\u{26FF}\u{2700}-\u{2712}\u{2714}\u{2716}-\u{27BF}\u{2460}-\u{24FF}\u{2300}-\u{23FF}\u{29C9}\u{2263}\u{25A0}\u{25A2}-\u{25B1}\u{25C0}-\u{25FF}\u{27F0}-\u{27FF}\u{1D100}-\u{1D1FF}]|\u{FE0F}/u;

describe("glyphs on screen", () => {
  it("come from the page's own icons, not from whatever fonts are installed", () => {
    const found: string[] = [];
    for (const file of sources(ROOT)) {
      readFileSync(file, "utf8")
        .split("\n")
        .forEach((line, i) => {
          const m = FONT_DEPENDENT.exec(line);
          if (m) found.push(`${file.slice(ROOT.length + 1)}:${i + 1} ${m[0]}`);
        });
    }
    expect(found).toEqual([]);
  });
});
