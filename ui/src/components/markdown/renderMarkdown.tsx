// A small line-based renderer for the assistant's answers. It builds
// elements only: every piece of the text is shown as text, so markup, links
// and images written in an answer never take effect.

import { cloneElement, createElement, isValidElement, type ReactNode } from "react";

let keyCounter = 0;
const nextKey = () => `md-${++keyCounter}`;

const FENCE = /^\s*```\s*(\w+)?\s*$/;
const FENCE_CLOSE = /^\s*```\s*$/;
const RULE = /^\s*([-*_])(\s*\1){2,}\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const QUOTE = /^\s*>/;
const BULLET = /^\s*[-*+]\s+/;
const NUMBERED = /^\s*(\d+)[.)]\s+/;

const isBlank = (l: string) => l.trim() === "";
const isTableRow = (l: string) => l.includes("|");
const isSeparator = (l: string) => l.includes("|") && l.includes("-") && /^[\s:|-]+$/.test(l);

const alnum = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}]/u.test(c);

// Bold, inline code, and the two emphasis forms, left to right, no nesting.
export function inline(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let plain = "";
  let i = 0;
  const flush = () => {
    if (plain) out.push(plain);
    plain = "";
  };
  while (i < text.length) {
    const rest = text.slice(i);
    let m: RegExpExecArray | null;
    // The content of a bold span is plain text, single asterisks included.
    if ((m = /^\*\*(.+?)\*\*/.exec(rest))) {
      flush();
      out.push(createElement("strong", { key: out.length }, m[1]));
      i += m[0].length;
      continue;
    }
    if ((m = /^`([^`]+)`/.exec(rest))) {
      flush();
      out.push(createElement("code", { key: out.length, className: "md-code" }, m[1]));
      i += m[0].length;
      continue;
    }
    if ((m = /^\*([^*\s][^*]*)\*/.exec(rest))) {
      flush();
      out.push(createElement("em", { key: out.length }, m[1]));
      i += m[0].length;
      continue;
    }
    if (!alnum(text[i - 1]) && (m = /^_([^_\s][^_]*)_/.exec(rest)) && !alnum(text[i + m[0].length])) {
      flush();
      out.push(createElement("em", { key: out.length }, m[1]));
      i += m[0].length;
      continue;
    }
    plain += text[i];
    i += 1;
  }
  flush();
  return out;
}

function cells(line: string): ReactNode[][] {
  let t = line.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|")) t = t.slice(0, -1);
  return t.split("|").map((c) => inline(c.trim()));
}

function startsBlock(lines: string[], i: number): boolean {
  const l = lines[i];
  return (
    RULE.test(l) ||
    HEADING.test(l) ||
    BULLET.test(l) ||
    NUMBERED.test(l) ||
    QUOTE.test(l) ||
    FENCE.test(l) ||
    (isTableRow(l) && i + 1 < lines.length && isSeparator(lines[i + 1])) ||
    (isSeparator(l) && !isTableRow(lines[i - 1] ?? ""))
  );
}

export function renderMarkdown<T>(text: T): T | ReactNode[] {
  if (typeof text !== "string") return text;
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const blocks: ReactNode[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const prevTable = i > 0 && isTableRow(lines[i - 1]);
    if (isBlank(line)) {
      i++;
      continue;
    }
    if (FENCE.test(line)) {
      const body: string[] = [];
      i++;
      while (i < lines.length && !FENCE_CLOSE.test(lines[i])) body.push(lines[i++]);
      i++; // the closing fence, or past the end
      blocks.push(
        createElement("pre", { key: nextKey(), className: "md-pre" }, createElement("code", null, body.join("\n"))),
      );
      continue;
    }
    if (RULE.test(line) || (isSeparator(line) && !prevTable)) {
      blocks.push(createElement("hr", { key: nextKey(), className: "md-hr" }));
      i++;
      continue;
    }
    let m: RegExpExecArray | null;
    if ((m = HEADING.exec(line))) {
      const level = Math.min(m[1].length, 4);
      blocks.push(createElement(`h${level + 2}`, { key: nextKey(), className: `md-h md-h${level}` }, inline(m[2])));
      i++;
      continue;
    }
    if (isTableRow(line) && i + 1 < lines.length && isSeparator(lines[i + 1])) {
      const head = cells(line);
      i += 2;
      const rows: ReactNode[][][] = [];
      while (i < lines.length && !isBlank(lines[i]) && isTableRow(lines[i])) rows.push(cells(lines[i++]));
      blocks.push(
        createElement(
          "table",
          { key: nextKey(), className: "md-table" },
          createElement("thead", null, createElement("tr", null, head.map((c, k) => createElement("th", { key: k }, c)))),
          createElement(
            "tbody",
            null,
            rows.map((r, k) => createElement("tr", { key: k }, r.map((c, n) => createElement("td", { key: n }, c)))),
          ),
        ),
      );
      continue;
    }
    if (QUOTE.test(line)) {
      const parts: string[] = [];
      while (i < lines.length && QUOTE.test(lines[i])) parts.push(lines[i++].replace(/^\s*> ?/, ""));
      blocks.push(createElement("blockquote", { key: nextKey(), className: "md-quote" }, inline(parts.join(" "))));
      continue;
    }
    if (BULLET.test(line)) {
      const items: string[] = [];
      while (i < lines.length && BULLET.test(lines[i])) items.push(lines[i++].replace(BULLET, ""));
      blocks.push(
        createElement("ul", { key: nextKey(), className: "md-ul" }, items.map((t, k) => createElement("li", { key: k }, inline(t)))),
      );
      continue;
    }
    if ((m = NUMBERED.exec(line))) {
      const start = Number(m[1]);
      const items: string[] = [];
      while (i < lines.length && NUMBERED.test(lines[i])) items.push(lines[i++].replace(NUMBERED, ""));
      blocks.push(
        createElement(
          "ol",
          { key: nextKey(), className: "md-ol", start },
          items.map((t, k) => createElement("li", { key: k }, inline(t))),
        ),
      );
      continue;
    }
    const para: ReactNode[] = [];
    let first = true;
    while (i < lines.length && !isBlank(lines[i]) && (first || !startsBlock(lines, i))) {
      if (!first) para.push(createElement("br", { key: `br${i}` }));
      para.push(...inline(lines[i]).map((n, k) => (isValidElement(n) ? cloneElement(n, { key: `${i}-${k}` }) : n)));
      first = false;
      i++;
    }
    blocks.push(createElement("p", { key: nextKey(), className: "md-p" }, para));
  }
  return blocks;
}
