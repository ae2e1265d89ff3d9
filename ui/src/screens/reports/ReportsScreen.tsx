// The Reports tab: filled orders, open orders with their cancel buttons, and
// the session's activity log. Orders come from the shared orders query and
// refresh on its interval while an order tab shows.

import { useQuery } from "@tanstack/react-query";
import { memo, type RefObject, useCallback, useEffect, useMemo, useRef, useState } from "react";

import { errorText, invoke } from "../../core";
import { ordersQuery, type Order } from "../../data/queries";
import { invalidatePrefix } from "../../data/requestCache";
import { useShell, useShellActions } from "../../data/ShellStore";
import type { Notification } from "../../data/notifications";
import { ActivityList } from "./ActivityList";
import {
  COLUMNS,
  FILLED_COLUMNS,
  OPEN_COLUMNS,
  columnValue,
  columnWidth,
  dateMs,
  menuValues,
  sourceLabel,
  viewRows,
  type ColumnKey,
  type Filters,
  type Sort,
} from "./orderTable";
import "./reports.css";

type TabId = "filled" | "open" | "activity";

const SUBTITLES: Record<TabId, string> = {
  activity: "Every system event — rules, orders, alerts and errors (this session)",
  open: "Open orders across all enabled exchanges",
  filled: "Filled trade history",
};

// Made once: a formatter per cell would cost more than the table itself.
const moneyFormat = new Intl.NumberFormat(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const dateFormat = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
const money = (v: unknown) => `$${moneyFormat.format(Number(v ?? 0))}`;
const six = (v: unknown) => Number(v ?? 0).toFixed(6);
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

function dateText(v: unknown): string {
  const ms = dateMs(v);
  if (!ms) return "—";
  return dateFormat.format(ms);
}

// Keys that follow an order when the table is sorted; a repeated id gets a
// counter.
function rowKeys(rows: readonly Order[]): string[] {
  const seen = new Map<string, number>();
  return rows.map((o) => {
    const base = `${o.platform ?? ""}|${o.id}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return n ? `${base}#${n}` : base;
  });
}

const Row = memo(function Row({
  o,
  shown,
  cancelling,
  onCancel,
}: {
  o: Order;
  shown: readonly ColumnKey[];
  cancelling: boolean;
  onCancel: (o: Order) => void;
}) {
  return (
    <tr className="order-row">
      {shown.map((k) =>
        k === "__cancel" ? (
          <td key={k} className="cell-actions">
            <button type="button" className="btn-ghost btn-sm" disabled={cancelling} onClick={() => onCancel(o)}>
              {cancelling ? "Cancelling…" : "Cancel"}
            </button>
          </td>
        ) : (
          <Cell key={k} o={o} k={k} />
        ),
      )}
    </tr>
  );
});

// A long table keeps only the rows in view, and a margin either side, in the
// page: a sort or a filter of thousands of orders then lays out a few dozen
// rows. Rows are one line high (cells never wrap), so the empty space
// above and below is a row count times the row height. The box is read only
// when it scrolls or changes size, when its layout is fresh: a new sort or
// filter forces no extra layout.
const OVERSCAN = 12;

interface Viewport {
  first: number; // the first row in view
  rows: number; // how many rows fit in the box
  rowHeight: number;
}

function useRowWindow(
  scroller: RefObject<HTMLDivElement | null>,
  body: RefObject<HTMLTableSectionElement | null>,
  hasRows: boolean,
) {
  const [view, setView] = useState<Viewport>({ first: 0, rows: 30, rowHeight: 30 });
  const read = useCallback(() => {
    const wrap = scroller.current;
    const tbody = body.current;
    if (!wrap || !tbody) return;
    const row = tbody.querySelector<HTMLTableRowElement>("tr.order-row");
    const rowHeight = row?.getBoundingClientRect().height || 30;
    const top = tbody.getBoundingClientRect().top - wrap.getBoundingClientRect().top + wrap.scrollTop;
    const first = Math.max(0, Math.floor((wrap.scrollTop - top) / rowHeight));
    const rows = Math.ceil(wrap.clientHeight / rowHeight) + 1;
    setView((v) => (v.first === first && v.rows === rows && v.rowHeight === rowHeight ? v : { first, rows, rowHeight }));
  }, [scroller, body]);
  useEffect(() => {
    const wrap = scroller.current;
    if (!wrap) return;
    wrap.addEventListener("scroll", read, { passive: true });
    const resize = new ResizeObserver(read);
    resize.observe(wrap);
    return () => {
      wrap.removeEventListener("scroll", read);
      resize.disconnect();
    };
  }, [scroller, read]);
  // The first rows of a list that was empty: the box is read once they are in.
  useEffect(() => {
    if (hasRows) read();
  }, [read, hasRows]);
  // Back to the top of the list, from an event handler (layout is fresh).
  const toTop = useCallback(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setView((v) => (v.first === 0 ? v : { ...v, first: 0 }));
  }, [scroller]);
  return { view, toTop };
}

function Cell({ o, k }: { o: Order; k: ColumnKey }) {
  const r = o as Record<string, unknown>;
  switch (k) {
    case "platform": {
      const label = sourceLabel(r.platform);
      return (
        <td className="muted" title={label}>
          {label}
        </td>
      );
    }
    case "side": {
      const side = String(r.side ?? "");
      return (
        <td>
          <span className={`tag side-${side.toLowerCase()}`}>{side.toUpperCase()}</span>
        </td>
      );
    }
    case "currency_pair":
      return <td className="mono">{String(r.currency_pair ?? "")}</td>;
    case "quantity":
      return <td className="num">{six(r.quantity)}</td>;
    case "filled":
      return <td className="num">{r.filled === null || r.filled === undefined || r.filled === "" ? "—" : six(r.filled)}</td>;
    case "price":
    case "amount":
      return <td className="num">{money(r[k])}</td>;
    case "fees":
      return <td className="num">${Number(r.fees ?? 0).toFixed(2)}</td>;
    case "status":
      return (
        <td>
          <span className="tag tag-order-status">{capital(String(columnValue(o, "status")))}</span>
        </td>
      );
    case "created_at":
      return <td className="muted">{dateText(r.created_at)}</td>;
    default:
      return <td />;
  }
}

function OrderTable({
  orders,
  shown,
  filters,
  sort,
  menu,
  onMenu,
  onFilter,
  onSort,
  cancelling,
  onCancel,
  emptyText,
}: {
  orders: Order[];
  shown: ColumnKey[];
  filters: Filters;
  sort: Sort | null;
  menu: ColumnKey | null;
  onMenu: (k: ColumnKey | null) => void;
  onFilter: (k: ColumnKey, v: string | undefined) => void;
  onSort: (s: Sort | null) => void;
  cancelling: string | null;
  onCancel: (o: Order) => void;
  emptyText: string;
}) {
  const rows = useMemo(() => viewRows(orders, shown, filters, sort), [orders, shown, filters, sort]);
  const keys = useMemo(() => rowKeys(rows), [rows]);
  const menus = useMemo(
    () => (menu && COLUMNS[menu].kind === "category" ? menuValues(orders, menu) : []),
    [orders, menu],
  );
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const { view, toTop } = useRowWindow(scroller, body, rows.length > 0);
  const start = Math.min(Math.max(0, view.first - OVERSCAN), rows.length);
  const end = Math.min(rows.length, view.first + view.rows + OVERSCAN);
  if (orders.length === 0)
    return (
      <div className="reports-table-wrap" ref={scroller}>
        <div className="screen-empty">{emptyText}</div>
      </div>
    );
  const above = start * view.rowHeight;
  const below = (rows.length - end) * view.rowHeight;
  return (
    <div className="reports-table-wrap" ref={scroller} tabIndex={0} aria-label="Orders" data-scroll="both">
      {menu && <div className="col-menu-backdrop" onClick={() => onMenu(null)} />}
      <table className={shown.includes("__cancel") ? "data-table orders-table orders-table-open" : "data-table orders-table orders-table-filled"} data-rows={rows.length}>
        <colgroup>
          {shown.map((k) => (
            <col key={k} style={{ width: columnWidth(k, shown) }} />
          ))}
        </colgroup>
        <thead>
          <tr>
            {shown.map((k) => {
              const c = COLUMNS[k];
              if (c.kind === "none") return <th key={k} />;
              const sorted = sort?.key === k ? sort.dir : null;
              const active = filters[k] !== undefined || sorted !== null;
              return (
                <th key={k} className={menu === k ? "col-th open" : "col-th"}>
                  <button
                    type="button"
                    className={active ? "col-head active" : "col-head"}
                    onClick={() => onMenu(menu === k ? null : k)}
                    aria-expanded={menu === k}
                  >
                    {c.header} <span className="col-caret">{sorted === "asc" ? "↑" : sorted === "desc" ? "↓" : "▾"}</span>
                  </button>
                  {menu === k && (
                    <div className="col-menu" role="menu">
                      {c.kind === "category" ? (
                        <>
                          <button
                            type="button"
                            role="menuitem"
                            className={filters[k] === undefined ? "col-menu-item active" : "col-menu-item"}
                            onClick={() => {
                              toTop();
                              onFilter(k, undefined);
                            }}
                          >
                            All
                          </button>
                          {menus.map((v) => (
                            <button
                              key={v.value}
                              type="button"
                              role="menuitem"
                              className={filters[k] === v.value ? "col-menu-item active" : "col-menu-item"}
                              onClick={() => {
                                toTop();
                                onFilter(k, v.value);
                              }}
                            >
                              {v.label}
                            </button>
                          ))}
                        </>
                      ) : (
                        <>
                          <button type="button" role="menuitem" className="col-menu-item" onClick={() => {
                              toTop();
                              onSort({ key: k, dir: "desc" });
                            }}>
                            High → Low
                          </button>
                          <button type="button" role="menuitem" className="col-menu-item" onClick={() => {
                              toTop();
                              onSort({ key: k, dir: "asc" });
                            }}>
                            Low → High
                          </button>
                          {sorted && (
                            <button type="button" role="menuitem" className="col-menu-item" onClick={() => {
                              toTop();
                              onSort(null);
                            }}>
                              Clear sort
                            </button>
                          )}
                        </>
                      )}
                    </div>
                  )}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody ref={body}>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={shown.length} className="screen-empty">
                No orders match the current filters.
              </td>
            </tr>
          ) : (
            <>
              {above > 0 && (
                <tr className="orders-spacer" aria-hidden="true" style={{ height: above }}>
                  <td colSpan={shown.length} />
                </tr>
              )}
              {rows.slice(start, end).map((o, i) => (
                <Row key={keys[start + i]} o={o} shown={shown} cancelling={cancelling === o.id} onCancel={onCancel} />
              ))}
              {below > 0 && (
                <tr className="orders-spacer" aria-hidden="true" style={{ height: below }}>
                  <td colSpan={shown.length} />
                </tr>
              )}
            </>
          )}
        </tbody>
      </table>
    </div>
  );
}

export interface ReportsScreenProps {
  focusedPlatform: string | null;
  refreshNonce: number;
  notifications: readonly Notification[];
  activitySeenTs: number;
  onActivitySeen: () => void;
  onClearActivity: () => void;
}

export function ReportsScreen({
  focusedPlatform,
  refreshNonce,
  notifications,
  activitySeenTs,
  onActivitySeen,
  onClearActivity,
}: ReportsScreenProps) {
  const [tab, setTabState] = useState<TabId>("filled");
  const [actionError, setActionError] = useState<string | null>(null);
  const [cancelling, setCancelling] = useState<string | null>(null);
  const [filters, setFilters] = useState<Filters>({});
  const [sort, setSort] = useState<Sort | null>(null);
  const [menu, setMenu] = useState<ColumnKey | null>(null);

  const status = tab === "open" ? "open" : "filled";
  const q = useQuery({ ...ordersQuery(status, focusedPlatform ?? undefined), enabled: tab !== "activity" });
  const orders = useMemo(() => (Array.isArray(q.data) ? q.data : []), [q.data]);

  const reset = () => {
    setFilters({});
    setSort(null);
    setMenu(null);
  };
  // Entries count as seen once the activity tab has been shown and left.
  const seen = useRef(onActivitySeen);
  useEffect(() => {
    seen.current = onActivitySeen;
  });
  const tabRef = useRef(tab);
  useEffect(() => {
    tabRef.current = tab;
  }, [tab]);
  useEffect(
    () => () => {
      if (tabRef.current === "activity") seen.current();
    },
    [],
  );
  const setTab = (next: TabId) => {
    if (next === tab) return;
    if (tab === "activity") onActivitySeen();
    setTabState(next);
    reset();
  };

  const [lastFocus, setLastFocus] = useState(focusedPlatform);
  if (lastFocus !== focusedPlatform) {
    setLastFocus(focusedPlatform);
    reset();
  }

  useEffect(() => {
    if (refreshNonce) void invalidatePrefix(["orders"]);
  }, [refreshNonce]);

  const cancel = useCallback((o: Order) => {
    setCancelling(o.id);
    setActionError(null);
    invoke("cancel_order", { platform: o.platform ?? null, id: o.id })
      .then(
        () => invalidatePrefix(["orders"]),
        (e) => setActionError(`Cancel failed: ${errorText(e)}`),
      )
      .finally(() => setCancelling(null));
  }, []);

  const fresh = notifications.filter((n) => typeof n.ts === "number" && n.ts > activitySeenTs).length;
  const openCount = tab === "open" ? orders.length : 0;
  const error = actionError ?? (q.error ? errorText(q.error) : null);
  const shown = tab === "open" ? OPEN_COLUMNS : FILLED_COLUMNS;

  return (
    <section className="screen screen-reports" data-screen="Reports">
      <header className="screen-header reports-header">
        <div>
          <h1 className="screen-title">Reports</h1>
          <div className="screen-subtitle" title={SUBTITLES[tab]}>
            {SUBTITLES[tab]}
          </div>
        </div>
        {tab === "activity" ? (
          <button
            type="button"
            className="btn-ghost btn-sm"
            title="Remove every entry from the activity log"
            disabled={notifications.length === 0}
            onClick={onClearActivity}
          >
            Clear
          </button>
        ) : (
          <button type="button" className="btn-ghost btn-sm" disabled={q.isFetching} onClick={() => void q.refetch()}>
            {q.isFetching ? "…" : "Refresh"}
          </button>
        )}
      </header>
      <div className="screen-body reports-body">
        <div className="reports-tabs" role="tablist">
          {(
            [
              ["filled", "Filled Orders"],
              ["open", "Open Orders"],
              ["activity", "Activity"],
            ] as const
          ).map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? "reports-tab active" : "reports-tab"}
              onClick={() => setTab(id)}
            >
              {label}
              {id === "open" && openCount > 0 && <span className="tab-badge">{openCount}</span>}
              {id === "activity" && fresh > 0 && (
                <span className="tab-badge" title={`${fresh} new since you last looked`}>
                  {fresh}
                </span>
              )}
            </button>
          ))}
        </div>
        {tab === "activity" ? (
          <ActivityList
            notifications={notifications}
            empty="No activity yet. System events (rules, orders, alerts) will show here."
            newSinceTs={activitySeenTs}
          />
        ) : (
          <>
            {error && <div className="screen-error">{error}</div>}
            {q.isPending ? (
              <div className="screen-empty">Loading…</div>
            ) : (
            <OrderTable
                orders={orders}
                shown={shown}
                filters={filters}
                sort={sort}
                menu={menu}
                onMenu={setMenu}
                onFilter={(k, v) => {
                  setFilters((f) => {
                    const next = { ...f };
                    if (v === undefined) delete next[k];
                    else next[k] = v;
                    return next;
                  });
                  setMenu(null);
                }}
                onSort={(s) => {
                  setSort(s);
                  setMenu(null);
                }}
                cancelling={cancelling}
                onCancel={cancel}
                emptyText={tab === "open" ? "No open orders." : "No filled trades yet."}
              />
            )}
          </>
        )}
      </div>
    </section>
  );
}

// The tab as the shell shows it, fed from the shell's state.
export default function ReportsTab() {
  const s = useShell();
  const a = useShellActions();
  return (
    <ReportsScreen
      focusedPlatform={s.focusedPlatform}
      refreshNonce={s.refreshNonce}
      notifications={s.activity}
      activitySeenTs={s.activitySeenAt}
      onActivitySeen={a.markActivitySeen}
      onClearActivity={a.clearActivity}
    />
  );
}

