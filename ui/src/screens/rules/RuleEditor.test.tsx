// The order in which the editor's spread form offers its fields.

import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { RuleEditor } from "./RuleEditor";
import type { Rule } from "./ruleModel";

afterEach(cleanup);

// Every label, toggle and heading of the dialog, in the order they stand.
function fieldsOf(container: HTMLElement): string[] {
  return [...container.querySelectorAll(".oe-label, .oe-check > span, .oe-heading")].map((e) => e.textContent ?? "");
}

const spreadRule = (spread: Record<string, unknown>): Rule => ({
  id: "s1",
  name: "Spread",
  type: "spread_trigger",
  active: false,
  one_shot: false,
  platform: "",
  spread: { pair: "btcusd", poll_seconds: 10, cooldown_seconds: 60, alert_only: false, ...spread },
  orders: [],
});

const TOP = ["Name", "Platform", "Active", "One-shot"];
const TIMING = ["Poll (seconds)", "Cooldown (seconds)"];

describe("RuleEditor spread form", () => {
  it.each([
    {
      condition: "ask_lt_bid",
      fields: [...TOP, "Pair (primary leg)", "Condition", "Threshold (%)", "Alert only (no trade)", ...TIMING, "Orders (fired on trigger)"],
    },
    {
      condition: "spread_pct_above",
      fields: [...TOP, "Pair (primary leg)", "Condition", "Threshold (%)", "Alert only (no trade)", ...TIMING, "Orders (fired on trigger)"],
    },
    {
      condition: "cross_pair_arb",
      fields: [
        ...TOP,
        "Pair (primary leg)",
        "Condition",
        "Pair B (platform B leg)",
        "Platform B",
        "Min arb margin (%)",
        "Alert only (no trade)",
        ...TIMING,
        "Orders (fired on trigger)",
      ],
    },
    {
      condition: "any_venue_arb",
      alert_only: true,
      fields: ["Name", "Venues", "Active", "One-shot", "Pair", "Condition", "Min arb margin (%)", ...TIMING],
    },
  ])("offers the fields of a $condition rule in order", ({ condition, alert_only = false, fields }) => {
    const { container } = render(
      <RuleEditor rule={spreadRule({ condition, alert_only })} onClose={() => {}} onSaved={() => {}} />,
    );
    expect(fieldsOf(container)).toEqual(fields);
  });

  it("drops the orders block, and keeps the toggle before the timing, once alert only is on", () => {
    const { container } = render(
      <RuleEditor rule={spreadRule({ condition: "spread_pct_below", alert_only: true })} onClose={() => {}} onSaved={() => {}} />,
    );
    expect(fieldsOf(container)).toEqual([...TOP, "Pair (primary leg)", "Condition", "Threshold (%)", "Alert only (no trade)", ...TIMING]);
  });
});
