// "Trade the News": event rules that let the assistant's model watch the
// news for an economic event and then trade, alert or rebalance.

import { NewsIcon, InlineIcon } from "../../../components/icons";
import { amountField } from "../../../components/typedNumber";
import { PLACES } from "../../../data/places";
import { useReducer } from "react";

import { venueLabel } from "../../../venues/catalogue";
import { pairLabel } from "../../../venues/pairs";
import { buildNewsRules, EVENTS, marketPairs, newsConfirmation, OUTCOMES, type NewsAnswers } from "./build";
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
  useTemplates,
  useWizardSettings,
  VenueChip,
  WizardBox,
  positive,
  type WizardProps,
  WizardNumber,
  FieldError,
} from "./common";
import { initialNewsState, newsCandidates, newsReducer, newsVenues } from "./newsState";

export const AI_KEY_NOTE = "Detection uses your AI provider to read the news — make sure an AI key is set.";

// A chip per listed choice and a text input that shows what was typed when
// it is not one of them.
export function ChoiceStep({
  choices,
  value,
  onChange,
  placeholder,
  wide,
}: {
  choices: string[];
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
  wide?: boolean;
}) {
  return (
    <div className="arb-chips">
      {choices.map((c) => (
        <Chip key={c} active={value === c} onClick={() => onChange(c)}>
          {c}
        </Chip>
      ))}
      <input
        className={wide ? "arb-input arb-input-wide" : "arb-input"}
        type="text"
        placeholder={placeholder}
        value={choices.includes(value) ? "" : value}
        onChange={(e) => onChange(e.target.value)}
      />
    </div>
  );
}

export function TemplateChips({
  templates,
  value,
  onPick,
}: {
  templates: { id: string; name: string }[];
  value: string | null;
  onPick: (id: string) => void;
}) {
  if (templates.length === 0)
    return (
      <Note>
        No portfolio templates yet. Create one in <b>{PLACES.templates}</b>, then come back.
      </Note>
    );
  return (
    <div className="arb-chips">
      {templates.map((t) => (
        <Chip key={t.id} active={value === t.id} onClick={() => onPick(t.id)}>
          {t.name}
          {value === t.id && <span className="arb-check">✓</span>}
        </Chip>
      ))}
    </div>
  );
}

export function NewsWizard({ keyStatus, onDone, onCancel }: WizardProps) {
  const [state, dispatch] = useReducer(newsReducer, initialNewsState);
  const { step, event, outcome, reaction, templateId, market, pair, side, amount, unit } = state;
  const setStep = (s: typeof step) => dispatch({ type: "go", step: s });
  const templates = useTemplates();
  const { enabled, dryRun } = useWizardSettings();
  const { busy, error, create } = useCreate(onDone);

  const template = templates.find((t) => t.id === templateId);
  const candidates = newsCandidates(state, keyStatus, enabled);
  // Only picked venues still on offer are reviewed and armed.
  const venues = newsVenues(state, candidates);
  const unitText = unit === "usd" ? " USD" : "";
  const answers = (): NewsAnswers => ({
    event, outcome, reaction: reaction ?? "alert", template, pair: pair ?? undefined, side, amount, unit, venues, dryRun,
  });

  let body;
  switch (step) {
    case "event":
      body = (
        <>
          <StepLabel>Which event should we listen for?</StepLabel>
          <ChoiceStep choices={EVENTS} value={event} onChange={(value) => dispatch({ type: "event", value })} placeholder="or type an event…" wide />
          <Footer next="Continue" nextDisabled={event.trim() === ""} onNext={() => setStep("outcome")} />
        </>
      );
      break;
    case "outcome":
      body = (
        <>
          <StepLabel hint="the parameter to match">What outcome to look for? </StepLabel>
          <ChoiceStep choices={OUTCOMES} value={outcome} onChange={(value) => dispatch({ type: "outcome", value })} placeholder="or type…" />
          <Footer onBack={() => setStep("event")} next="Continue" nextDisabled={outcome.trim() === ""} onNext={() => setStep("reaction")} />
        </>
      );
      break;
    case "reaction":
      body = (
        <>
          <StepLabel>When detected, what should happen?</StepLabel>
          <div className="arb-chips">
            <Chip active={reaction === "alert"} onClick={() => dispatch({ type: "reaction", value: "alert" })}>
              Alert me
            </Chip>
            <Chip active={reaction === "trade"} onClick={() => dispatch({ type: "reaction", value: "trade" })}>
              Trade
            </Chip>
            <Chip active={reaction === "rebalance"} title="Rebalance your portfolio to a saved template" onClick={() => dispatch({ type: "reaction", value: "rebalance" })}>
              Portfolio Rebalance
            </Chip>
          </div>
          <Footer
            onBack={() => setStep("outcome")}
            next="Continue"
            nextDisabled={!reaction}
            onNext={() => setStep(reaction === "trade" ? "market" : reaction === "rebalance" ? "template" : "venues")}
          />
        </>
      );
      break;
    case "template":
      body = (
        <>
          <StepLabel>Rebalance to which portfolio template?</StepLabel>
          <TemplateChips templates={templates} value={templateId} onPick={(id) => dispatch({ type: "template", id })} />
          <p className="arb-hint">When the event fires, every eligible account rebalances to this template (honoring the dry-run safety setting).</p>
          <Footer onBack={() => setStep("reaction")} next="Review" nextDisabled={!template} onNext={() => setStep("review")} />
        </>
      );
      break;
    case "market":
      body = (
        <>
          <StepLabel>Market</StepLabel>
          <MarketChips
            market={market}
            onPick={(value) => dispatch({ type: "market", value })}
          />
          <Footer onBack={() => setStep("reaction")} next="Continue" nextDisabled={!market} onNext={() => setStep("pair")} />
        </>
      );
      break;
    case "pair":
      body = (
        <>
          <StepLabel>Which pair?</StepLabel>
          <div className="arb-chips">
            {marketPairs(market).map((p) => (
              <Chip
                key={p}
                active={pair === p}
                onClick={() => dispatch({ type: "pair", value: p })}
              >
                {pairLabel(p)}
              </Chip>
            ))}
          </div>
          <Footer onBack={() => setStep("market")} next="Continue" nextDisabled={!pair} onNext={() => setStep("order")} />
        </>
      );
      break;
    case "order":
      body = (
        <>
          <StepLabel>Order</StepLabel>
          <div className="arb-chips">
            <Chip active={side === "buy"} onClick={() => dispatch({ type: "side", value: "buy" })}>
              Buy
            </Chip>
            <Chip active={side === "sell"} onClick={() => dispatch({ type: "side", value: "sell" })}>
              Sell
            </Chip>
            <WizardNumber placeholder="amount" value={amount} onChange={(value) => dispatch({ type: "amount", value })} error={amountField(amount).error} />
            <UnitChips unit={unit} onPick={(value) => dispatch({ type: "unit", value })} />
          </div>
          <FieldError error={amountField(amount).error} />
          <p className="arb-hint">Submitted as a market order when the event fires.</p>
          <Footer onBack={() => setStep("pair")} next="Continue" nextDisabled={!positive(amount)} onNext={() => setStep("venues")} />
        </>
      );
      break;
    case "venues":
      body = (
        <>
          <StepLabel>{reaction === "trade" ? "Trade on which venues?" : "Attach to which venue?"}</StepLabel>
          {candidates.length === 0 ? (
            reaction === "trade" ? (
              <Note>
                No connected exchange supports this pair. Automated trades need an exchange account — DEX swaps are signed in your wallet. Use{" "}
                <b>Alert me</b> instead, or connect an exchange in <b>{PLACES.exchanges}</b>.
              </Note>
            ) : (
              <Note>
                No connected, enabled venue. Add an exchange or a DEX venue in <b>{PLACES.exchanges}</b>.
              </Note>
            )
          ) : (
            <div className="arb-chips">
              {candidates.map((v) => (
                <VenueChip
                  key={v.id}
                  id={v.id}
                  active={venues.includes(v.id)}
                  onClick={() => dispatch({ type: "venue", id: v.id })}
                />
              ))}
            </div>
          )}
          <Footer
            onBack={() => setStep(reaction === "trade" ? "order" : "reaction")}
            next="Review"
            nextDisabled={venues.length === 0}
            onNext={() => setStep("review")}
          />
        </>
      );
      break;
    case "review": {
      const rows: [string, string][] = [
        ["Event", event],
        ["Outcome", `“${outcome}”`],
        [
          "Then",
          reaction === "trade"
            ? `${side.toUpperCase()} ${amount}${unitText} ${pairLabel(pair ?? "")} (market)`
            : reaction === "rebalance"
              ? `Rebalance all eligible accounts to “${template?.name ?? ""}”`
              : "Send an alert (no trade)",
        ],
      ];
      if (reaction !== "rebalance") rows.push([reaction === "trade" ? "Venues" : "Venue", venues.map(venueLabel).join(", ")]);
      if (reaction !== "alert") rows.push(["Mode", dryRun ? "Dry run is ON — simulated." : "LIVE — real orders."]);
      body = (
        <>
          <StepLabel>Review</StepLabel>
          <SummaryRows rows={rows} />
          <Note>{AI_KEY_NOTE}</Note>
          <ErrorLine error={error} />
          <Footer
            onBack={() => setStep(reaction === "rebalance" ? "template" : "venues")}
            busy={busy}
            next={busy ? "Arming…" : reaction === "trade" ? "Arm news trade" : reaction === "rebalance" ? "Arm auto-rebalance" : "Arm news alert"}
            onNext={() => {
              const a = answers();
              void create(() => buildNewsRules(a), () => newsConfirmation(a));
            }}
          />
        </>
      );
      break;
    }
  }

  return (
    <WizardBox title={<><InlineIcon icon={NewsIcon} />Trade the News</>} onCancel={onCancel}>
      <div data-step={step}>{body}</div>
    </WizardBox>
  );
}
