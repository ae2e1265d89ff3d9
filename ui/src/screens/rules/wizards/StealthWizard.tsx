// "Stealth order": a stop order the core holds locally and submits only
// when the price is reached.

import { StealthIcon, InlineIcon } from "../../../components/icons";
import { PLACES } from "../../../data/places";
import { useState } from "react";
import { amountField, priceField } from "../../../components/typedNumber";

import { tradableVenues, venueLabel } from "../../../venues/catalogue";
import { pairLabel, venueSymbol } from "../../../venues/pairs";
import { buildStealthRule, marketPairs, sign, stealthConfirmation, storedText, type Market, type SizeUnit, type StealthAnswers } from "./build";
import {
  Chip,
  ErrorLine,
  Footer,
  MarketChips,
  Note,
  StepLabel,
  SummaryRows,
  UnitChips,
  useCreate,
  useWizardSettings,
  VenueChip,
  WizardBox,
  WizardNumber,
  FieldError,
  positive,
  type WizardProps,
} from "./common";

type Step = "basics" | "exchange" | "pair" | "trigger" | "order" | "review";

export function StealthWizard({ keyStatus, onDone, onCancel }: WizardProps) {
  const [step, setStep] = useState<Step>("basics");
  const [side, setSide] = useState<"buy" | "sell" | null>(null);
  const [market, setMarket] = useState<Market | null>(null);
  const [venue, setVenue] = useState<string | null>(null);
  const [pair, setPair] = useState<string | null>(null);
  const [direction, setDirection] = useState<"above" | "below" | null>(null);
  const [stop, setStop] = useState("");
  const [orderType, setOrderType] = useState<"limit" | "market">("limit");
  const [limit, setLimit] = useState("");
  const [unit, setUnit] = useState<SizeUnit>("asset");
  const [amount, setAmount] = useState("");
  const { enabled, dryRun } = useWizardSettings();
  const { busy, error, create } = useCreate(onDone);

  const pairs = marketPairs(market);
  const candidates = market
    ? tradableVenues(keyStatus).filter((v) => enabled[v.id] !== false && pairs.some((p) => venueSymbol(p, v.id)))
    : [];
  const pairChoices = venue ? pairs.filter((p) => venueSymbol(p, venue)) : [];
  const answers = (): StealthAnswers => ({
    side: side ?? "buy", venue: venue ?? "", pair: pair ?? "", direction: direction ?? "above", stop, orderType, limit, unit, amount,
  });

  let body;
  switch (step) {
    case "basics":
      body = (
        <>
          <StepLabel>Buy or sell?</StepLabel>
          <div className="arb-chips">
            {(["buy", "sell"] as const).map((s) => (
              <Chip
                key={s}
                active={side === s}
                onClick={() => {
                  setSide(s);
                  setDirection(s === "buy" ? "above" : "below");
                }}
              >
                {s === "buy" ? "Buy" : "Sell"}
              </Chip>
            ))}
          </div>
          <StepLabel>Market</StepLabel>
          <MarketChips
            market={market}
            onPick={(m) => {
              setMarket(m);
              setVenue(null);
              setPair(null);
            }}
          />
          <Footer next="Continue" nextDisabled={!side || !market} onNext={() => setStep("exchange")} />
        </>
      );
      break;
    case "exchange":
      body = (
        <>
          <StepLabel>Which exchange?</StepLabel>
          {candidates.length === 0 ? (
            <Note>
              {`No connected, enabled exchange supports ${market}. Stealth orders are submitted to an exchange account when the stop hits — DEX venues can't hold them, since swaps are signed in your wallet. Connect an exchange in `}
              <b>{PLACES.exchanges}</b>.
            </Note>
          ) : (
            <div className="arb-chips">
              {candidates.map((v) => (
                <VenueChip
                  key={v.id}
                  id={v.id}
                  active={venue === v.id}
                  onClick={() => {
                    setVenue(v.id);
                    setPair(null);
                    setStep("pair");
                  }}
                />
              ))}
            </div>
          )}
          <Footer onBack={() => setStep("basics")} next="Continue" nextDisabled={!venue} onNext={() => setStep("pair")} />
        </>
      );
      break;
    case "pair":
      body = (
        <>
          <StepLabel>Which pair?</StepLabel>
          <div className="arb-chips">
            {pairChoices.map((p) => (
              <Chip
                key={p}
                active={pair === p}
                onClick={() => {
                  setPair(p);
                  setStep("trigger");
                }}
              >
                {pairLabel(p)}
              </Chip>
            ))}
          </div>
          <Footer onBack={() => setStep("exchange")} next="Continue" nextDisabled={!pair} onNext={() => setStep("trigger")} />
        </>
      );
      break;
    case "trigger":
      body = (
        <>
          <StepLabel>Stop trigger — fire when price…</StepLabel>
          <div className="arb-chips">
            <Chip active={direction === "above"} onClick={() => setDirection("above")}>
              rises to ≥
            </Chip>
            <Chip active={direction === "below"} onClick={() => setDirection("below")}>
              falls to ≤
            </Chip>
            <WizardNumber placeholder="stop $" value={stop} onChange={setStop} error={priceField(stop).error} />
          </div>
          <FieldError error={priceField(stop).error} />
          <Footer onBack={() => setStep("pair")} next="Continue" nextDisabled={!direction || !positive(stop)} onNext={() => setStep("order")} />
        </>
      );
      break;
    case "order":
      body = (
        <>
          <StepLabel>Order to submit when triggered</StepLabel>
          <div className="arb-chips">
            <Chip active={orderType === "limit"} onClick={() => setOrderType("limit")}>
              Limit
            </Chip>
            <Chip active={orderType === "market"} onClick={() => setOrderType("market")}>
              Market
            </Chip>
            {orderType === "limit" && (
              <WizardNumber placeholder="limit $" value={limit} onChange={setLimit} error={priceField(limit).error} />
            )}
          </div>
          {orderType === "limit" && <FieldError error={priceField(limit).error} />}
          <StepLabel>Quantity</StepLabel>
          <div className="arb-chips">
            <WizardNumber placeholder="amount" value={amount} onChange={setAmount} error={amountField(amount).error} />
            <UnitChips unit={unit} onPick={setUnit} />
          </div>
          <FieldError error={amountField(amount).error} />
          <Footer
            onBack={() => setStep("trigger")}
            next="Review"
            nextDisabled={!positive(amount) || (orderType === "limit" && !positive(limit))}
            onNext={() => setStep("review")}
          />
        </>
      );
      break;
    case "review": {
      const pl = pairLabel(pair ?? "");
      const s = side ?? "buy";
      const submit = `${orderType === "limit" ? `Limit ${s} @ $${storedText(limit)}` : `Market ${s}`} · ${storedText(amount)}${unit === "usd" ? " USD" : ` ${pl.split("/")[0].trim()}`}`;
      body = (
        <>
          <StepLabel>Review</StepLabel>
          <SummaryRows
            rows={[
              ["When", `${pl} on ${venueLabel(venue ?? "")} ${sign(direction ?? "above")} $${storedText(stop)}`],
              ["Submit", submit],
              ["On book?", "No — held locally; submitted only when the stop hits."],
              ["Mode", dryRun ? "Dry run is ON — will simulate, not place a real order." : "LIVE — a real order will be submitted when triggered."],
            ]}
          />
          <ErrorLine error={error} />
          <Footer
            onBack={() => setStep("order")}
            busy={busy}
            next={busy ? "Arming…" : "Arm stealth order"}
            onNext={() => {
              const a = answers();
              void create(() => [buildStealthRule(a)], () => stealthConfirmation(a));
            }}
          />
        </>
      );
      break;
    }
  }

  return (
    <WizardBox title={<><InlineIcon icon={StealthIcon} />Stealth order</>} onCancel={onCancel}>
      <div data-step={step}>{body}</div>
    </WizardBox>
  );
}
