// The Rules screen's calls to the core, rendered against a fake core.

import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installFakeCore, type FakeCore } from "../../testing/fakeCore";
import { RulesScreen } from "./RulesScreen";

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore();
  core.handle("list_rules", () => [
    { id: "ev", name: "Window", type: "event_trigger", active: true, event: { name: "FOMC", condition_value: "cut", window_start: "tomorrow 9am" }, action: { type: "notify" } },
  ]);
  core.handle("delete_rule", () => null);
});
afterEach(cleanup);

describe("RulesScreen", () => {
  it.each([0, 3])("lists the rules once when it opens (refresh count %i)", async (nonce) => {
    const { rerender } = render(<RulesScreen refreshNonce={nonce} onAskAI={() => {}} />);
    await screen.findByText("Window");
    await act(async () => {});
    expect(core.callsOf("list_rules")).toHaveLength(1);
    // A later assistant reply lists them again, once.
    rerender(<RulesScreen refreshNonce={nonce + 1} onAskAI={() => {}} />);
    await waitFor(() => expect(core.callsOf("list_rules")).toHaveLength(2));
    await act(async () => {});
    expect(core.callsOf("list_rules")).toHaveLength(2);
  });

  it("draws the card of an event rule whose window start is free text, and it can still be deleted", async () => {
    const { container } = render(<RulesScreen refreshNonce={0} onAskAI={() => {}} />);
    await screen.findByText("Window");
    const card = container.querySelector(".rule-card[data-rule-id='ev']")!;
    expect(card).not.toBeNull();
    expect(card.textContent).toContain("tomorrow 9am — incomplete");
    const del = card.querySelector<HTMLButtonElement>(".rule-delete")!;
    await act(async () => del.click());
    await act(async () => del.click());
    expect(core.callsOf("delete_rule").map((c) => c.args)).toEqual([{ id: "ev" }]);
  });
  it("shows the core's refusal on the card and leaves its switch off", async () => {
    core.handle("list_rules", () => [
      { id: "d", name: "Draft", type: "price_trigger", active: false, trigger: { asset: "BTCUSD", condition: "price_below", value: 70000 }, action: { type: "place_order", side: "buy", currency_pair: "BTCUSD" } },
    ]);
    // The core rejects with its sentence as a plain string.
    core.handle("toggle_rule", () => {
      throw "The order's quantity must be a number above zero.";
    });
    const { container } = render(<RulesScreen refreshNonce={0} onAskAI={() => {}} />);
    await screen.findByText("Draft");
    const card = () => container.querySelector(".rule-card[data-rule-id='d']")!;
    const toggle = card().querySelector<HTMLButtonElement>(".toggle")!;
    await act(async () => toggle.click());
    expect(core.callsOf("toggle_rule").map((c) => c.args)).toEqual([{ id: "d", active: true }]);
    expect(card().querySelector(".rule-refusal")?.textContent).toBe("The order's quantity must be a number above zero.");
    expect(card().querySelector(".toggle")!.getAttribute("aria-pressed")).toBe("false");
    expect(card().textContent).toContain("Paused");
  });
});
