// Which rule cards of a section are in the page. A long list keeps only the
// cards in view, and a margin either side: 1,000 rules then draw a few
// dozen cards, and a switch redraws one. Cards differ in height (two to
// four lines, wrapped at narrow widths), so each card's height is its
// measured one once it has been drawn, an estimate from its line count
// before; the space of the cards left out is kept by a spacer above and
// one below, so the scroll bar and the cards in view stay where they are.

export interface CardRange {
  start: number; // first card drawn
  end: number; // one past the last card drawn
  above: number; // height of the spacer before the first drawn card
  below: number; // height of the spacer after the last drawn card
  total: number; // height of the whole list
}

// The cards of one list whose box meets [viewTop − margin, viewTop +
// viewHeight + margin]. `listTop` is where the list starts in the scrolled
// content, `gap` the space between two cards (a spacer takes one gap too).
export function cardRange(
  heights: readonly number[],
  gap: number,
  listTop: number,
  viewTop: number,
  viewHeight: number,
  margin: number,
): CardRange {
  const n = heights.length;
  let total = 0;
  for (const h of heights) total += h;
  total += Math.max(0, n - 1) * gap;
  const from = viewTop - margin;
  const to = viewTop + viewHeight + margin;
  let start = n;
  let end = n;
  let y = listTop;
  let before = 0; // content height of the cards before `start`, with their gaps
  for (let i = 0; i < n; i++) {
    const bottom = y + heights[i];
    if (start === n && bottom >= from) {
      if (y > to) break;
      start = i;
      before = y - listTop;
    }
    if (start !== n && y > to) {
      end = i;
      break;
    }
    y = bottom + gap;
  }
  if (start === n) return { start: n, end: n, above: total, below: 0, total };
  let after = 0;
  for (let i = end; i < n; i++) after += heights[i] + gap;
  return { start, end, above: start > 0 ? before - gap : 0, below: end < n ? after - gap : 0, total };
}
