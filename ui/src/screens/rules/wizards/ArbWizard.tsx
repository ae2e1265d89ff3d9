// "Arb strategy builder": market, venues, pair, margin and cooldown, mode
// and review, then one spread rule per direction between the picked venues
// (or one any-venue alert).

import { BoltIcon, GlobeIcon, InlineIcon } from "../../../components/icons";
import { amountField } from "../../../components/typedNumber";
import { PLACES } from "../../../data/places";
import { useMemo, useState } from "react";

import { canTrade, enabledVenues, venueById, venueLabel } from "../../../venues/catalogue";
import { pairLabel, venueSymbol } from "../../../venues/pairs";
import { arbConfirmation, buildArbRules, marketPairs, type ArbAnswers, type Market, type SizeUnit, marginField } from "./build";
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
  positive,
  type WizardProps,
  WizardNumber,
  FieldError,
} from "./common";

const MARGINS = [0.05, 0.1, 0.25, 0.5];
const COOLDOWNS = [30, 60, 120, 300];

type Step = "market" | "venues" | "pair" | "margin" | "mode" | "review";

function startFrom(initial: WizardProps["initial"]) {
  const market = initial?.market;
  const selected = initial?.selected;
  const pair = initial?.pair;
  if ((market === "spot" || market === "perp") && Array.isArray(selected) && selected.length >= 2 && typeof pair === "string" && pair)
    return { step: "margin" as Step, market: market as Market, selected: selected.map(String), pair };
  return { step: "market" as Step, market: null, selected: [] as string[], pair: null };
}

export function ArbWizard({ keyStatus, initial, onDone, onCancel }: WizardProps) {
  const [start] = useState(() => startFrom(initial));
  const [step, setStep] = useState<Step>(start.step);
  const [market, setMarket] = useState<Market | null>(start.market);
  const [selected, setSelected] = useState<string[]>(start.selected);
  const [allVenues, setAllVenues] = useState(false);
  const [pair, setPair] = useState<string | null>(start.pair);
  const [margin, setMargin] = useState<number | string>(0.1);
  const [cooldown, setCooldown] = useState(60);
  const [mode, setMode] = useState<"alert" | "execute">("alert");
  const [size, setSize] = useState("");
  const [unit, setUnit] = useState<SizeUnit>("asset");
  const { enabled, dryRun } = useWizardSettings();
  const { busy, error, create } = useCreate(onDone);

  const pairs = marketPairs(market);
  const candidates = useMemo(
    () => (market ? enabledVenues(keyStatus, enabled).filter((v) => pairs.some((p) => venueSymbol(p, v.id))) : []),
    [market, keyStatus, enabled, pairs],
  );
  const pairChoices = allVenues
    ? pairs.filter((p) => candidates.filter((v) => venueSymbol(p, v.id)).length >= 2)
    : pairs.filter((p) => selected.every((id) => venueSymbol(p, id)));
  const todayVenues = candidates.filter((v) => !pair || venueSymbol(pair, v.id)).map((v) => v.id);
  const alertOnly = selected.filter((id) => {
    const v = venueById(id);
    return !v || !canTrade(v, keyStatus);
  });
  const canExecute = !allVenues && alertOnly.length === 0;
  const execute = mode === "execute" && canExecute;
  const n = selected.length;
  const count = allVenues ? 1 : n * (n - 1);
  const unitText = unit === "usd" ? " USD" : "";

  const answers = (): ArbAnswers => ({
    market: market ?? "spot", pair: pair ?? "", allVenues, selected, margin, cooldown, execute, size, unit, dryRun, todayVenues,
  });

  let body;
  switch (step) {
    case "market":
      body = (
        <>
          <StepLabel>What market?</StepLabel>
          <MarketChips
            market={market}
            onPick={(m) => {
              setMarket(m);
              setSelected([]);
              setPair(null);
              setStep("venues");
            }}
          />
        </>
      );
      break;
    case "venues":
      body = (
        <>
          <StepLabel hint="pick 2 or more, or all of them">Which exchanges? </StepLabel>
          {candidates.length < 2 ? (
            <Note>
              You need at least 2 connected, enabled venues that support {market}. Connect an exchange or add a DEX venue in{" "}
              <b>{PLACES.exchanges}</b>.
            </Note>
          ) : (
            <div className="arb-chips">
              <Chip
                active={allVenues}
                title="One alert that compares every connected venue, including ones you connect later"
                onClick={() => {
                  setAllVenues(!allVenues);
                  setSelected([]);
                }}
              >
                <InlineIcon icon={GlobeIcon} />
                All connected venues
              </Chip>
              {candidates.map((v) => (
                <VenueChip
                  key={v.id}
                  id={v.id}
                  active={selected.includes(v.id)}
                  onClick={() => {
                    setAllVenues(false);
                    setSelected((s) => (s.includes(v.id) ? s.filter((x) => x !== v.id) : [...s, v.id]));
                  }}
                />
              ))}
            </div>
          )}
          <Footer
            onBack={() => setStep("market")}
            next={`Continue (${allVenues ? "all" : n})`}
            nextDisabled={!allVenues && n < 2}
            onNext={() => {
              setPair(null);
              setStep("pair");
            }}
          />
        </>
      );
      break;
    case "pair":
      body = (
        <>
          <StepLabel>Which pair?</StepLabel>
          {pairChoices.length === 0 ? (
            <Note>{allVenues ? "No pair is listed on at least two of your connected venues." : "No pair is supported on all selected exchanges."}</Note>
          ) : (
            <div className="arb-chips">
              {pairChoices.map((p) => (
                <Chip
                  key={p}
                  active={pair === p}
                  onClick={() => {
                    setPair(p);
                    setStep("margin");
                  }}
                >
                  {pairLabel(p)}
                </Chip>
              ))}
            </div>
          )}
          <Footer onBack={() => setStep("venues")} next="Continue" nextDisabled={!pair} onNext={() => setStep("margin")} />
        </>
      );
      break;
    case "margin":
      body = (
        <>
          <StepLabel>Minimum arb margin</StepLabel>
          <div className="arb-chips">
            {MARGINS.map((m) => (
              <Chip key={m} active={Number(margin) === m && margin !== ""} onClick={() => setMargin(m)}>
                ≥{m}%
              </Chip>
            ))}
            <WizardNumber label="Minimum arb margin" value={String(margin)} onChange={setMargin} error={marginField(String(margin)).error} />
          </div>
          <FieldError error={marginField(String(margin)).error} />
          <StepLabel>Cooldown between alerts</StepLabel>
          <div className="arb-chips">
            {COOLDOWNS.map((c) => (
              <Chip key={c} active={cooldown === c} onClick={() => setCooldown(c)}>
                {c}s
              </Chip>
            ))}
          </div>
          <Footer onBack={() => setStep("pair")} next="Continue" nextDisabled={!positive(margin)} onNext={() => setStep("mode")} />
        </>
      );
      break;
    case "mode":
      body = (
        <>
          <StepLabel>When the arb fires…</StepLabel>
          <div className="arb-chips">
            <Chip active={!execute} onClick={() => setMode("alert")}>
              Alert me only
            </Chip>
            <Chip active={execute} disabled={!canExecute} onClick={() => setMode("execute")}>
              Execute the trade
            </Chip>
          </div>
          {allVenues && (
            <Note>
              All-venues rules are alerts only: the venue to buy on and the venue to sell on change from one check to the next. To
              auto-trade, pick specific exchanges instead.
            </Note>
          )}
          {!allVenues && alertOnly.length > 0 && (
            <Note>
              {`Alerts only: ${alertOnly.map(venueLabel).join(", ")} ${alertOnly.length === 1 ? "is a DEX venue" : "are DEX venues"} — swaps are signed in your wallet, so they can't be executed automatically.`}
            </Note>
          )}
          {execute && (
            <>
              <StepLabel hint="market orders on both venues">Size per leg </StepLabel>
              <div className="arb-chips">
                <WizardNumber placeholder="amount" value={size} onChange={setSize} error={amountField(size).error} />
                <UnitChips unit={unit} onPick={setUnit} />
              </div>
              <FieldError error={amountField(size).error} />
              <Note>
                {"Sells on the rich-bid venue and buys on the cheap-ask venue, each as a market order. "}
                {dryRun ? "Dry run is ON — trades are simulated." : "LIVE — real orders will be sent."}
              </Note>
            </>
          )}
          <Footer onBack={() => setStep("margin")} next="Review" nextDisabled={execute && !positive(size)} onNext={() => setStep("review")} />
        </>
      );
      break;
    case "review": {
      const rows: [string, string][] = [
        ["Pair", `${pairLabel(pair ?? "")} · ${market}`],
        [
          "Venues",
          allVenues ? `All connected venues (today: ${todayVenues.map(venueLabel).join(", ")})` : selected.map(venueLabel).join(", "),
        ],
        [
          "Fires when",
          `a venue's bid exceeds another's ask by ≥${margin}%${allVenues ? " (venues are compared only with others quoted in the same dollar: USD/USDC together, USDT together)" : ""}`,
        ],
        [
          "Action",
          `${execute ? `Execute — sell ${size}${unitText} on the rich bid, buy on the cheap ask (market)` : "Alert only (no trade)"} · ${cooldown}s cooldown`,
        ],
      ];
      if (execute) rows.push(["Mode", dryRun ? "Dry run is ON — simulated." : "LIVE — real orders."]);
      rows.push(["Rules", allVenues ? "1 (checks whichever venues are connected each time)" : `${count} (every direction across ${n} venues)`]);
      body = (
        <>
          <StepLabel>Review</StepLabel>
          <SummaryRows rows={rows} />
          <ErrorLine error={error} />
          <Footer
            onBack={() => setStep("mode")}
            busy={busy}
            next={busy ? "Creating…" : `Create ${count} ${execute ? "rule" : "alert"}${count === 1 ? "" : "s"}`}
            onNext={() => {
              const a = answers();
              void create(() => buildArbRules(a), (k) => arbConfirmation(a, k));
            }}
          />
        </>
      );
      break;
    }
  }

  return (
    <WizardBox title={<><InlineIcon icon={BoltIcon} />Arb strategy builder</>} onCancel={onCancel}>
      <div data-step={step}>{body}</div>
    </WizardBox>
  );
}
