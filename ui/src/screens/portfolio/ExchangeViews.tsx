// The exchange steps of a rebalance run: each account's drift against the
// template, the review of the core's planned orders with the one button
// that starts a live run, and the run followed order by order. These views
// only show what the manager passes them.

import { InlineIcon, LockIcon, WarningIcon } from "../../components/icons";
import { memo } from "react";

import { num } from "../../components/format";
import { VenueLogo } from "../../venues/widgets";
import { noOrdersReason } from "./exchangePlans";
import { offersRetry } from "./retryOffer";
import type { RunWording } from "./runMode";
import {
  assetColour,
  byWeight,
  dollars,
  driftClass,
  platformName,
  signedPct,
  statusIcon,
  statusWord,
  type AccountPlan,
  type AllocationTemplate,
  type OrderRecord,
  type PlannedOrder,
  type RebalanceSession,
  money0,
  money2,
  orderNumberText,
} from "./model";
import "../../styles/forms.css";

function Sym({ symbol }: { symbol: string }) {
  return (
    <span className="pm-ot-sym" style={{ color: assetColour(symbol) }}>
      {symbol}
    </span>
  );
}

export function AccountDriftView({
  template,
  plans,
  selected,
  onToggle,
  loading,
  heading,
  unlistedText = "Holds assets not in template — will be sold.",
}: {
  template: AllocationTemplate | null;
  plans: readonly AccountPlan[];
  selected: ReadonlySet<string>;
  onToggle: (platform: string) => void;
  loading: boolean;
  // The wallet's single card: a plain title instead of the summary and the
  // account checkbox.
  heading?: string;
  unlistedText?: string;
}) {
  if (loading) return <div className="empty pm-empty">Snapshotting accounts…</div>;
  if (plans.length === 0) return <div className="empty pm-empty">No connected accounts could be snapshotted.</div>;
  const selectedCount = plans.filter((p) => !p.error && selected.has(p.platform)).length;
  return (
    <div className="pm-dashboard">
      {!heading && (
      <div className="pm-summary-row">
        <div>
          <div className="pm-stat-label">Template</div>
          <div>{template?.name ?? ""}</div>
        </div>
        <div className="pm-stat-breakdown">
          <div className="pm-stat-label">Breakdown</div>
          <div className="pm-stat-breakdown-list">
            {byWeight(template?.assets ?? []).map((a) => (
              <span key={a.symbol} className="pm-stat-breakdown-item">
                <span className="dot" style={{ background: assetColour(a.symbol) }} />
                {a.symbol} {Math.round(num(a.target_weight))}%
              </span>
            ))}
          </div>
        </div>
        <div>
          <div className="pm-stat-label">Accounts</div>
          <div>
            {selectedCount}/{plans.length}
          </div>
        </div>
      </div>
      )}
      <div className="pm-account-grid">
        {plans.map((p) => {
          const failed = !!p.error;
          const on = !failed && selected.has(p.platform);
          const orders = p.orders?.length ?? 0;
          return (
            <div key={p.platform} className={on ? "pm-account-card" : "pm-account-card off"} data-platform={p.platform}>
              {heading ? (
                <div className="pm-account-head">{heading}</div>
              ) : (
              <label className="pm-account-head">
                <input
                  type="checkbox"
                  className="pm-acct-select"
                  checked={on}
                  disabled={failed}
                  onChange={() => onToggle(p.platform)}
                />
                <VenueLogo platformId={p.platform} size={18} className="pm-acct-logo" />
                <span>{platformName(p.platform)}</span>
                {!failed && <span className="pm-acct-value">{dollars(p.portfolio_value_usd)}</span>}
              </label>
              )}
              {failed && <div className="screen-error pm-error">{p.error}</div>}
              {p.has_unlisted && <div className="pm-warn-inline">{unlistedText}</div>}
              <div className="pm-drift-rows">
                <div className="pm-drift-row pm-drift-head" aria-hidden="true">
                  <span className="dot" />
                  <span className="pm-dr-sym">Asset</span>
                  <span className="pm-dr-cur">Now</span>
                  <span className="pm-dr-arrow" />
                  <span className="pm-dr-tgt">Target</span>
                  <span className="pm-dr-drift">Drift</span>
                </div>
                {(p.rows ?? [])
                  .filter((r) => num(r.target_weight) > 0 || num(r.current_usd) > 1)
                  .map((r) => (
                    <div key={r.symbol} className="pm-drift-row">
                      <span className="dot" style={{ background: assetColour(r.symbol) }} />
                      <span className="pm-dr-sym">
                        {r.symbol}
                        {r.unlisted && <InlineIcon icon={WarningIcon} />}
                      </span>
                      <span className="pm-dr-cur">{num(r.current_weight).toFixed(1)}%</span>
                      <span className="pm-dr-arrow">→</span>
                      <span className="pm-dr-tgt">{Math.round(num(r.target_weight))}%</span>
                      <span className={`pm-dr-drift ${driftClass(r.drift)}`}>{signedPct(r.drift)}</span>
                    </div>
                  ))}
              </div>
              {!failed && !heading && (
                <div className="pm-acct-foot">
                  {orders}
                  {orders === 1 ? " order" : " orders"}
                  {" · est. fee "}{money2(num(p.est_total_fees_usd))}
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function OrderTable({ orders }: { orders: readonly PlannedOrder[] }) {
  return (
    <table className="pm-order-table">
      <thead>
        <tr>
          <th scope="col">Side</th>
          <th scope="col">Asset</th>
          <th scope="col">Quantity</th>
          <th scope="col">Value</th>
          <th scope="col">Est. fee</th>
          <th scope="col" title="Drift from the target, before and after this order, in percentage points">
            Drift before → after
          </th>
        </tr>
      </thead>
      <tbody>
        {orders.map((o, i) => (
          <tr key={`${o.action}-${o.symbol}-${i}`} className={o.action === "SELL" ? "pm-sell" : "pm-buy"}>
            <td className="pm-ot-action">{o.action}</td>
            <td>
              <Sym symbol={o.symbol} />
            </td>
            <td className="pm-ot-qty">{orderNumberText(o.qty)}</td>
            <td className="pm-ot-not">{money2(num(o.notional_usd))}</td>
            <td className="pm-ot-fee">fee {money2(num(o.est_fee_usd))}</td>
            <td className="pm-ot-drift">
              {signedPct(num(o.drift_before))} → {signedPct(num(o.drift_after))}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function RebalanceReview({
  plans,
  wording,
  ageSeconds,
  onRefresh,
  acknowledged,
  onAcknowledge,
  onExecute,
  busy,
}: {
  plans: readonly AccountPlan[];
  wording: RunWording;
  ageSeconds: number;
  onRefresh: () => void;
  acknowledged: boolean;
  onAcknowledge: (v: boolean) => void;
  onExecute: () => void;
  busy: boolean;
}) {
  const orderCount = plans.reduce((s, p) => s + (p.orders?.length ?? 0), 0);
  if (orderCount === 0) return <div className="empty pm-empty">Portfolio is within tolerance — no trades needed.</div>;
  const total = plans.reduce((s, p) => s + num(p.portfolio_value_usd), 0);
  const fees = plans.reduce((s, p) => s + num(p.est_total_fees_usd), 0);
  const unlisted = plans.some((p) => p.has_unlisted);
  return (
    <div className="pm-confirm">
      {wording.dry && (
        <div className="pm-banner pm-banner-dry">
          DRY RUN is ON — orders will be simulated, not sent. Toggle off in Settings → Safety to trade live.
        </div>
      )}
      {ageSeconds > 60 && (
        <div className="pm-banner pm-banner-warn pm-stale">
          {`Snapshot ${ageSeconds}s old — prices may have moved.`}{" "}
          <button type="button" className="pm-link" onClick={onRefresh}>
            Refresh snapshot
          </button>
        </div>
      )}
      <div className="pm-summary-row">
        <div>
          <div className="pm-stat-label">Total value</div>
          <div>{dollars(total)}</div>
        </div>
        <div>
          <div className="pm-stat-label">Accounts</div>
          <div>{plans.length}</div>
        </div>
        <div>
          <div className="pm-stat-label">Orders</div>
          <div>{orderCount}</div>
        </div>
        <div>
          <div className="pm-stat-label">Est. fees</div>
          <div>{money2(fees)}</div>
        </div>
      </div>
      {plans.map((p) => {
        const sells = (p.orders ?? []).filter((o) => o.action === "SELL");
        const buys = (p.orders ?? []).filter((o) => o.action === "BUY");
        const freed = sells.reduce((s, o) => s + num(o.notional_usd), 0);
        const idle = noOrdersReason(p);
        return (
          <div key={p.platform} className="pm-plan-block" data-platform={p.platform}>
            <div className="pm-plan-head">
              <span>{platformName(p.platform)}</span>
              <span>{dollars(p.portfolio_value_usd)}</span>
            </div>
            {idle && <div className="pm-no-orders">{idle}</div>}
            {sells.length > 0 && <OrderTable orders={sells} />}
            {sells.length > 0 && buys.length > 0 && (
              <div className="pm-phase-divider">{`Sells settle → ${money0(freed)} freed — buys submit`}</div>
            )}
            {buys.length > 0 && <OrderTable orders={buys} />}
            {(p.skipped ?? []).map((k, i) => (
              <div key={`${k.symbol}-${i}`} className="pm-skipped">
                {`Skipped ${k.action} ${k.symbol} (${money2(num(k.notional_usd))}) — ${k.reason}`}
              </div>
            ))}
          </div>
        );
      })}
      <label className="pm-ack">
        <input type="checkbox" checked={acknowledged} onChange={(e) => onAcknowledge(e.target.checked)} />
        <span>
          {"I understand sells execute before buys" +
            (unlisted ? ", assets not in the template will be fully sold," : "") +
            " and orders cannot be undone once submitted."}
        </span>
      </label>
      <div className="pm-confirm-foot">
        <span className="pm-secure-badge">
          <InlineIcon icon={LockIcon} />
          Orders signed locally — keys never leave this device.
        </span>
        <button type="button" className="key-form-submit pm-execute" disabled={!acknowledged || busy || !wording.known} onClick={onExecute}>
          {wording.exchangeLabel}
        </button>
      </div>
    </div>
  );
}

// An order's line re-renders only when that order changes.
const LiveRow = memo(function LiveRow({
  order,
  platform,
  onRetry,
}: {
  order: OrderRecord;
  platform: string;
  onRetry: (platform: string, symbol: string, action: string, asMarket: boolean) => void;
}) {
  const qty = num(order.qty_filled) > 0 ? num(order.qty_filled) : num(order.qty_ordered);
  const retryable = offersRetry(order);
  const shownError = order.failure_kind === "unknown" && order.error ? order.error : null;
  return (
    <div className={`pm-live-order pm-live-${order.status}`} data-symbol={order.symbol} data-action={order.action}>
      <span className="pm-live-icon">{statusIcon(order.status)}</span>
      <span className="pm-live-act">{order.action}</span>
      <span className="pm-live-sym" style={{ color: assetColour(order.symbol) }}>
        {order.symbol}
        {order.scaled ? " (scaled)" : ""}
      </span>
      <span className="pm-live-qty">{orderNumberText(qty)}</span>
      <span className="pm-live-stat">{statusWord(order.status)}</span>
      {retryable && (
        <span className="pm-live-err">
          {order.error}{" "}
          <button type="button" className="pm-link" onClick={() => onRetry(platform, order.symbol, order.action, false)}>
            Retry
          </button>{" "}
          <button type="button" className="pm-link" onClick={() => onRetry(platform, order.symbol, order.action, true)}>
            as market
          </button>
        </span>
      )}
      {shownError && <span className="pm-live-err">{shownError}</span>}
    </div>
  );
});

// An account's block; an event for another account leaves it as it is.
const LiveAccount = memo(function LiveAccount({
  account: a,
  onRetry,
}: {
  account: RebalanceSession["accounts"][number];
  onRetry: (platform: string, symbol: string, action: string, asMarket: boolean) => void;
}) {
  const orders = a.orders ?? [];
  const done = orders.filter((o) => o.status === "filled").length;
  const sells = orders.filter((o) => o.action === "SELL");
  const buys = orders.filter((o) => o.action !== "SELL");
  return (
    <div className="pm-live-acct" data-platform={a.platform}>
      <div className="pm-live-acct-head">
        <span>{platformName(a.platform)}</span>
        <span className={`pm-pill pm-pill-${a.status}`}>{statusWord(a.status)}</span>
      </div>
      <div className="pm-progress">
        <div className="pm-progress-bar" style={{ width: `${orders.length ? (done / orders.length) * 100 : 0}%` }} />
      </div>
      {sells.map((o, i) => (
        <LiveRow key={`s-${o.symbol}-${i}`} order={o} platform={a.platform} onRetry={onRetry} />
      ))}
      {sells.length > 0 && buys.length > 0 && <div className="pm-phase-divider pm-phase-sm">sells settle → buys submit</div>}
      {buys.map((o, i) => (
        <LiveRow key={`b-${o.symbol}-${i}`} order={o} platform={a.platform} onRetry={onRetry} />
      ))}
    </div>
  );
});

export function RebalanceLiveView({
  session,
  onRetry,
  onAbort,
  log,
}: {
  session: RebalanceSession | null;
  onRetry: (platform: string, symbol: string, action: string, asMarket: boolean) => void;
  onAbort: () => void;
  log: readonly string[];
}) {
  if (!session) return <div className="empty pm-empty">Starting…</div>;
  const all = session.accounts.flatMap((a) => a.orders ?? []);
  const filled = all.filter((o) => o.status === "filled").length;
  const fees = session.accounts.reduce((s, a) => s + num(a.total_fees_usd), 0);
  const running = session.status === "running";
  return (
    <div className="pm-live">
      <div className="pm-summary-row">
        <div>
          <div className="pm-stat-label">Status</div>
          <div className="pm-live-status">{running ? "Executing…" : statusWord(session.status)}</div>
        </div>
        <div>
          <div className="pm-stat-label">Filled</div>
          <div className="pm-live-done">
            {filled}/{all.length}
          </div>
        </div>
        <div>
          <div className="pm-stat-label">Fees</div>
          <div>{money2(fees)}</div>
        </div>
        {running && (
          <button type="button" className="btn-danger-sm pm-abort" onClick={onAbort}>
            Abort pending
          </button>
        )}
      </div>
      {session.accounts.map((a) => (
        <LiveAccount key={a.platform} account={a} onRetry={onRetry} />
      ))}
      <div className="pm-eventlog">
        {log.slice(-40).map((l, i, shown) => (
          // Keyed by the line's place in the whole log: a new line moves the
          // others without re-rendering them.
          <div key={log.length - shown.length + i} className="pm-eventlog-line">
            {l}
          </div>
        ))}
      </div>
    </div>
  );
}
