import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { installFakeCore, type FakeCore } from "../../testing/fakeCore";
import { normaliseRule, type Rule } from "./ruleModel";
import { REFUSAL, useRuleSave } from "./useRuleSave";

let core: FakeCore;
let saved: number;
let closed: number;
beforeEach(() => {
  core = installFakeCore();
  core.handle("update_rule", () => null);
  saved = 0;
  closed = 0;
});
afterEach(cleanup);

const order = { type: "place_order", side: "buy", currency_pair: "btcusd", order_type: "market", quantity_mode: "fixed", quantity: "0.001" };
const price = (value: string, action: Record<string, unknown> = order): Rule => ({
  id: "r", name: "Dip", type: "price_trigger", active: true, trigger: { asset: "btcusd", condition: "price_below", value }, action,
});
const gate = (rule: Rule) =>
  renderHook((r: Rule) => useRuleSave(r, () => void saved++, () => void closed++), { initialProps: rule });

it("marks a number typo as it is typed and the rest once a save is refused, sending nothing", () => {
  const { result } = gate(price("6O000", { ...order, currency_pair: "" }));
  expect(result.current.fieldError("trigger.value")).toBe("“6O000” is not a number: type digits, with a point for decimals (like 1.5).");
  expect(result.current.fieldError("action.currency_pair")).toBeUndefined();
  expect(result.current.footError).toBeNull();
  act(() => result.current.save());
  expect(result.current.fieldError("action.currency_pair")).toBe("Enter the pair to trade, e.g. btcusd.");
  expect(result.current.footError).toBe(REFUSAL);
  expect(core.callsOf("update_rule")).toEqual([]);
  expect([saved, closed]).toEqual([0, 0]);
});

it("sends the normalised rule once nothing is found, then closes", async () => {
  const rule = price("60000");
  const { result } = gate(rule);
  await act(async () => result.current.save());
  expect(core.callsOf("update_rule").map((c) => c.args.rule)).toEqual([normaliseRule(rule)]);
  expect([saved, closed]).toEqual([1, 1]);
});

it("shows the core's refusal and stays open for another try", async () => {
  core.handle("update_rule", () => Promise.reject("Max order size exceeded."));
  const { result, rerender } = gate(price("60000"));
  await act(async () => result.current.save());
  expect([result.current.footError, result.current.saving, saved, closed]).toEqual(["Max order size exceeded.", false, 0, 0]);
  // A fixed field clears the refusal once the marks are gone.
  rerender(price("6O000"));
  act(() => result.current.save());
  expect(result.current.footError).toBe(REFUSAL);
  rerender(price("59000"));
  expect(result.current.footError).toBeNull();
});
