// Whether a rebalance order's line offers "Retry" and "as market". An order
// the venue may have taken (its placement's outcome is unknown) offers
// neither: sending it again could fill it twice, so the user checks the
// venue's open orders and fills instead.

import type { OrderRecord } from "../../wire/portfolio";

export function offersRetry(order: Pick<OrderRecord, "status" | "error" | "failure_kind">): boolean {
  if (order.failure_kind === "unknown") return false;
  return ["failed", "submitted", "partial"].includes(order.status) && !!order.error;
}
