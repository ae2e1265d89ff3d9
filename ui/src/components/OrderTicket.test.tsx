// The order ticket against a fake core: its review shows the price and the
// quantity that "place_manual_order" then receives, and its head a book
// below a cent with its digits.

import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { installFakeCore, type FakeCore } from "../testing/fakeCore";
import { OrderTicket } from "./OrderTicket";

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore();
  core.handle("get_settings", () => ({ dry_run: true, max_order_usd: 0 }));
  core.handle("place_manual_order", () => ({ dry_run: true }));
});
afterEach(cleanup);

const reviewed = (term: string) => screen.getByText(term, { selector: "dt" }).nextElementSibling?.textContent;

it("reviews a limit below a cent and a quantity from dollars exactly as it sends them", async () => {
  // The ticket is drawn over the whole window, outside the render container.
  const { baseElement: container } = render(<OrderTicket platformId="coinbase" pair="pepeusd" side="buy" refPrice={0.00001234} bestBid={0.00001233} bestAsk={0.00001234} onClose={() => {}} />);
  await waitFor(() => expect(core.callsOf("get_settings")).toHaveLength(1));
  expect(container.querySelector(".ticket-ref")?.textContent).toBe("Bid 0.00001233 Ask 0.00001234");
  fireEvent.change(container.querySelector('input[name="quantity"]')!, { target: { value: "10" } });
  fireEvent.click(screen.getByRole("button", { name: "Review order" }));
  const shown = [reviewed("Price"), reviewed("Quantity")];
  expect(shown).toEqual(["0.00001234 USD", "810372.771475 PEPE"]);
  fireEvent.click(screen.getByRole("button", { name: "Confirm (simulate)" }));
  await screen.findByText(/Simulated buy/);
  const [{ args }] = core.callsOf("place_manual_order");
  expect(args.params).toEqual({ side: "buy", currency_pair: "PEPE-USD", order_type: "limit", price: 0.00001234, quantity: 810372.771475 });
});
