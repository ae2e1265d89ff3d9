// The books' flash, rendered: a flash shown from its event is not shown
// again when the book changes, and the consolidated book keeps the mark on
// the flashed level while the ladder moves.

import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { dispatchWindowEvent } from "../../eventMap";
import type { Flash } from "../../data/notifications";
import type { LiveBook } from "./books";
import { ConsolidatedBook, VenueBookCard } from "./OrderBooks";

const book = (bid: number, ask: number): LiveBook => ({
  bids: [{ price: bid, quantity: 1 }],
  asks: [{ price: ask, quantity: 1 }],
});

function flash(price: number, side = "buy", platform = "okx"): Flash {
  const f = { highlights: [{ platform, side, price, is_perp: false }], ts: Date.now() };
  window.__zavroLastFlash = f;
  return f;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  window.__zavroLastFlash = undefined;
});

describe("a venue card's flash", () => {
  it("flashes once from the event, and a later book does not flash it again", () => {
    const { container, rerender } = render(<VenueBookCard platformId="okx" pair="btcusd" book={book(100, 101)} />);
    const flashing = () => container.querySelectorAll(".orderbook-row.flash").length;
    act(() => dispatchWindowEvent("zavro-ob-flash", flash(100)));
    expect(flashing()).toBe(1);
    act(() => void vi.advanceTimersByTime(6_000));
    expect(flashing()).toBe(0);
    // Within the replay window, a new book for the same card.
    rerender(<VenueBookCard platformId="okx" pair="btcusd" book={book(100.5, 101)} />);
    expect(flashing()).toBe(0);
  });

  it("replays a recent flash it has not shown, once its book arrives", () => {
    flash(100);
    const { container, rerender } = render(<VenueBookCard platformId="okx" pair="btcusd" />);
    expect(container.querySelectorAll(".orderbook-row.flash")).toHaveLength(0);
    rerender(<VenueBookCard platformId="okx" pair="btcusd" book={book(100, 101)} />);
    expect(container.querySelectorAll(".orderbook-row.flash")).toHaveLength(1);
  });
});

describe("the consolidated book's flash", () => {
  it("stays on the flashed level when a better level arrives above it", () => {
    const venues = ["okx", "kraken"];
    const books = (extra: boolean) => ({
      okx: { bids: [{ price: 100, quantity: 1 }], asks: [{ price: 102, quantity: 1 }] },
      kraken: { bids: extra ? [{ price: 100.4, quantity: 2 }] : [], asks: [{ price: 103, quantity: 1 }] },
    });
    const { container, rerender } = render(<ConsolidatedBook books={books(false)} venues={venues} pair="btcusd" />);
    act(() => dispatchWindowEvent("zavro-ob-flash", flash(100)));
    const marked = () => [...container.querySelectorAll(".cob-row.flash")].map((r) => `${r.getAttribute("data-venue")} ${r.querySelector(".cob-price")?.textContent}`);
    expect(marked()).toEqual(["okx 100.00"]);
    // Kraken's bid now leads the ladder: the mark stays with OKX's 100.
    rerender(<ConsolidatedBook books={books(true)} venues={venues} pair="btcusd" />);
    expect(marked()).toEqual(["okx 100.00"]);
  });
});
