// The modal ticket of every one-click trade on an order-book venue: limit or
// market, an amount in the base or in dollars, a review step, then
// "place_manual_order" (simulated while Dry Run is on).

import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { errorText, invoke } from "../core";
import { venueLabel } from "../venues/catalogue";
import { splitPair, venueSymbol } from "../venues/pairs";
import { VenueIcon, VenueLogo } from "../venues/widgets";
import { usd2 } from "./format";
import { bookPriceText, estimateText, orderParams, plainNumber, refQtyText, ticketSettings, ticketSums } from "./ticket";
import "./ticket.css";

export interface TicketRequest {
  platformId: string;
  pair: string;
  side: "buy" | "sell";
  refPrice?: number;
  refQty?: number;
  bestBid?: number;
  bestAsk?: number;
}

export function OrderTicket({ platformId, pair, side, refPrice, refQty, bestBid, bestAsk, onClose }: TicketRequest & { onClose: () => void }) {
  const { base, quote } = splitPair(pair);
  const symbol = venueSymbol(pair, platformId);
  const label = venueLabel(platformId);
  const [settings, setSettings] = useState({ dryRun: true, maxOrder: 0 });
  const [orderType, setOrderType] = useState<"limit" | "market">("limit");
  const [limitText, setLimitText] = useState(refPrice !== undefined ? String(refPrice) : "");
  const [unit, setUnit] = useState<"base" | "usd">(refQty !== undefined && refQty > 0 ? "base" : "usd");
  const [qtyText, setQtyText] = useState(refQtyText(refQty));
  const [step, setStep] = useState<"form" | "confirm">("form");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const [result, setResult] = useState<{ dry_run?: boolean } | null>(null);
  const qtyRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    invoke("get_settings").then((s) => live && setSettings(ticketSettings(s)), () => {});
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  useEffect(() => {
    if (step === "form" && !result) qtyRef.current?.focus();
  }, [step, result]);

  const form = { orderType, limitText, unit, qtyText };
  const sums = ticketSums(form, refPrice, settings.maxOrder, symbol !== undefined);
  const params = orderParams(form, sums, side, symbol ?? "");
  const sideText = side === "buy" ? "BUY" : "SELL";

  const send = () => {
    setSending(true);
    setError("");
    invoke("place_manual_order", { platform: platformId, params, refPrice: refPrice ?? null }).then(
      (r) => {
        setSending(false);
        setResult(r && typeof r === "object" ? r : {});
      },
      (e) => {
        setSending(false);
        setError(errorText(e));
        setStep("form");
      },
    );
  };

  let body;
  if (result) {
    body = (
      <div className="ticket-result">
        <span className="ticket-check">✓</span>{" "}
        {result.dry_run === true ? (
          <span>Simulated {side} (Dry Run — no real order placed).</span>
        ) : (
          <span>
            Order sent to <VenueIcon venue={platformId} />.
          </span>
        )}
        <div className="ticket-actions">
          <button type="button" className="btn-primary btn-sm" onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    );
  } else if (step === "confirm") {
    body = (
      <div className="ticket-confirm">
        <dl className="ticket-rows">
          <dt>Action</dt>
          <dd>
            {sideText} {base}
          </dd>
          <dt>Platform</dt>
          <dd>{label}</dd>
          <dt>Type</dt>
          <dd>{orderType === "limit" ? "Limit" : "Market"}</dd>
          {params.price !== undefined && (
            <>
              <dt>Price</dt>
              <dd>
                {plainNumber(params.price)} {quote}
              </dd>
            </>
          )}
          <dt>Quantity</dt>
          <dd>
            {plainNumber(params.quantity)} {base}
          </dd>
          <dt>Est. value</dt>
          <dd>{usd2(sums.usdValue)}</dd>
        </dl>
        <p className={settings.dryRun ? "ticket-mode dry" : "ticket-mode live"}>
          {settings.dryRun ? (
            "Dry Run is ON — this will be simulated, no real order is sent."
          ) : (
            <>
              LIVE — a real order will be sent to <VenueIcon venue={platformId} />.
            </>
          )}
        </p>
        <div className="ticket-actions">
          <button type="button" className="btn-ghost btn-sm" disabled={sending} onClick={() => setStep("form")}>
            Back
          </button>
          <button type="button" className={`btn-primary btn-sm ticket-send ${side}`} disabled={sending} onClick={send}>
            {sending ? "Sending…" : settings.dryRun ? "Confirm (simulate)" : `Confirm & send ${side}`}
          </button>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="ticket-form">
        <div className="ticket-field">
          <span className="ticket-label">Order type</span>
          <div className="ticket-toggle">
            {(["limit", "market"] as const).map((t) => (
              <button key={t} type="button" className={orderType === t ? "tf-btn active" : "tf-btn"} onClick={() => setOrderType(t)}>
                {t === "limit" ? "Limit" : "Market"}
              </button>
            ))}
          </div>
        </div>
        {/* The price row keeps its place for a market order, so the fields
            under it do not move when the type changes. */}
        {orderType === "limit" ? (
          <label className="ticket-field">
            <span className="ticket-label">Limit price ({quote})</span>
            <input
              type="text"
              inputMode="decimal"
              className="ticket-input"
              name="limit-price"
              aria-invalid={sums.limitError ? true : undefined}
              value={limitText}
              onChange={(e) => setLimitText(e.target.value)}
            />
            {sums.limitError && <span className="ticket-field-error">{sums.limitError}</span>}
          </label>
        ) : (
          <label className="ticket-field">
            <span className="ticket-label">Price ({quote})</span>
            <input type="text" className="ticket-input" name="market-price" readOnly disabled value="Market — fills at the top of the book" />
          </label>
        )}
        <div className="ticket-field">
          <span className="ticket-label">Quantity</span>
          <div className="ticket-toggle">
            {(["base", "usd"] as const).map((u) => (
              <button key={u} type="button" className={unit === u ? "tf-btn active" : "tf-btn"} onClick={() => setUnit(u)}>
                {u === "base" ? base : quote}
              </button>
            ))}
          </div>
          <input
            ref={qtyRef}
            type="text"
            inputMode="decimal"
            className="ticket-input"
            name="quantity"
            aria-invalid={sums.qtyError ? true : undefined}
            placeholder={`Amount in ${unit === "base" ? base : quote}`}
            value={qtyText}
            onChange={(e) => setQtyText(e.target.value)}
          />
          {sums.qtyError && <span className="ticket-field-error">{sums.qtyError}</span>}
          <div className="ticket-estimate">{estimateText(form, sums, base)}</div>
        </div>
        {symbol === undefined && (
          <p className="screen-error">
            This pair isn’t tradable on <VenueIcon venue={platformId} />.
          </p>
        )}
        {sums.overCap && (
          <p className="screen-error">
            {usd2(sums.usdValue)} exceeds your Max order size of {usd2(settings.maxOrder)} (Settings → Safety Controls).
          </p>
        )}
        {error && <p className="screen-error ticket-error">{error}</p>}
        <div className="ticket-actions">
          <button type="button" className="btn-ghost btn-sm" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary btn-sm" disabled={!sums.reviewable} onClick={() => setStep("confirm")}>
            Review order
          </button>
        </div>
      </div>
    );
  }

  // Over the whole window: inside a card with content-visibility the
  // backdrop and the ticket would be clipped to the card.
  return createPortal(
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-card order-ticket" role="dialog" aria-modal="true" aria-label="Order entry">
        <header className="ticket-head">
          <span className={`ticket-side ${side}`}>{sideText}</span>
          <span className="ticket-pair">
            {base}/{quote}
          </span>
          <span title={label}>
            <VenueLogo platformId={platformId} size={20} />
          </span>
        </header>
        <div className="ticket-sub">
          Exchange: {label}
          <span className="ticket-ref">
            Bid {bookPriceText(bestBid)} Ask {bookPriceText(bestAsk)}
          </span>
        </div>
        {body}
      </div>
    </div>,
    document.body,
  );
}
