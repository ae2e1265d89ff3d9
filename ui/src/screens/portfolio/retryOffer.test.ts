import { describe, expect, it } from "vitest";

import { offersRetry } from "./retryOffer";

describe("a rebalance order's Retry", () => {
  it.each([
    ["a refusal", { status: "failed", error: "OKX error 51008: insufficient balance", failure_kind: "refused" }, true],
    ["the cap's refusal", { status: "failed", error: "Order value $200.00 exceeds ...", failure_kind: "not_sent" }, true],
    ["a limit left open", { status: "submitted", error: "limit did not fill within timeout" }, true],
    ["a partial fill", { status: "partial", error: "partially filled" }, true],
    ["a placement the venue may have taken", { status: "submitted", error: "The venue may have taken the order: check its open orders and fills.", failure_kind: "unknown" }, false],
    ["a partial fill, then an unknown placement", { status: "partial", error: "The venue may have taken the order: check its open orders and fills.", failure_kind: "unknown" }, false],
    ["a filled order", { status: "filled", error: null }, false],
    ["a failure without a message", { status: "failed", error: null }, false],
  ])("%s", (_name, order, offered) => {
    expect(offersRetry(order)).toBe(offered);
  });
});
