// "Automate Portfolio Rebalancing": an event rule that rebalances the
// exchange accounts to a saved template, optionally only inside a window.

import { GearIcon, InlineIcon } from "../../../components/icons";
import { useState } from "react";

import { buildRebalanceRule, EVENTS, localTime, OUTCOMES, rebalanceConfirmation, windowValid, type RebalanceAnswers } from "./build";
import { Chip, ErrorLine, Footer, Note, StepLabel, SummaryRows, useCreate, useTemplates, useWizardSettings, WizardBox, type WizardProps } from "./common";
import { AI_KEY_NOTE, ChoiceStep, TemplateChips } from "./NewsWizard";

type Step = "event" | "outcome" | "template" | "schedule" | "review";

export function RebalanceWizard({ onDone, onCancel }: WizardProps) {
  const [step, setStep] = useState<Step>("event");
  const [event, setEvent] = useState("");
  const [outcome, setOutcome] = useState("");
  const [templateId, setTemplateId] = useState<string | null>(null);
  const [timing, setTiming] = useState<"anytime" | "window">("anytime");
  const [start, setStart] = useState("");
  const [stop, setStop] = useState("");
  const [repeat, setRepeat] = useState(false);
  const templates = useTemplates();
  const { dryRun } = useWizardSettings();
  const { busy, error, create } = useCreate(onDone);
  const template = templates.find((t) => t.id === templateId);
  const scheduleOk = timing === "anytime" || windowValid(start, stop);
  const answers = (): RebalanceAnswers => ({
    event, outcome, template: template ?? { id: "", name: "" }, window: timing === "window", start, stop, repeat, dryRun,
  });

  let body;
  switch (step) {
    case "event":
      body = (
        <>
          <StepLabel>Which event should trigger a rebalance?</StepLabel>
          <ChoiceStep choices={EVENTS} value={event} onChange={setEvent} placeholder="or type an event…" wide />
          <Footer next="Continue" nextDisabled={event.trim() === ""} onNext={() => setStep("outcome")} />
        </>
      );
      break;
    case "outcome":
      body = (
        <>
          <StepLabel hint="the parameter to match">What outcome to look for? </StepLabel>
          <ChoiceStep choices={OUTCOMES} value={outcome} onChange={setOutcome} placeholder="or type…" />
          <Footer onBack={() => setStep("event")} next="Continue" nextDisabled={outcome.trim() === ""} onNext={() => setStep("template")} />
        </>
      );
      break;
    case "template":
      body = (
        <>
          <StepLabel>Rebalance to which portfolio template?</StepLabel>
          <TemplateChips templates={templates} value={templateId} onPick={setTemplateId} />
          <Footer onBack={() => setStep("outcome")} next="Continue" nextDisabled={!template} onNext={() => setStep("schedule")} />
        </>
      );
      break;
    case "schedule":
      body = (
        <>
          <StepLabel>When should this rule be active?</StepLabel>
          <div className="arb-chips">
            <Chip active={timing === "anytime"} onClick={() => setTiming("anytime")}>
              Anytime the event occurs
            </Chip>
            <Chip active={timing === "window"} onClick={() => setTiming("window")}>
              Only within a time window
            </Chip>
          </div>
          {timing === "window" && (
            <div className="arb-window">
              <label className="arb-window-field">
                <span>Start</span>
                <input className="arb-input" type="datetime-local" value={start} onChange={(e) => setStart(e.target.value)} />
              </label>
              <label className="arb-window-field">
                <span>Stop</span>
                <input className="arb-input" type="datetime-local" value={stop} onChange={(e) => setStop(e.target.value)} />
              </label>
            </div>
          )}
          <div className="arb-chips">
            <Chip active={!repeat} onClick={() => setRepeat(false)}>
              Run once
            </Chip>
            <Chip active={repeat} onClick={() => setRepeat(true)}>
              Every time this event occurs
            </Chip>
          </div>
          <p className="arb-hint">During an active window the news is checked every 60s; otherwise every 15 min.</p>
          <Footer onBack={() => setStep("template")} next="Review" nextDisabled={!scheduleOk} onNext={() => setStep("review")} />
        </>
      );
      break;
    case "review":
      body = (
        <>
          <StepLabel>Review</StepLabel>
          <SummaryRows
            rows={[
              ["Event", event],
              ["Outcome", `“${outcome}”`],
              ["Then", `Rebalance all eligible accounts to “${template?.name ?? ""}”`],
              ["Active", timing === "window" ? `${localTime(start)} → ${localTime(stop)}` : "Anytime the event is detected"],
              ["Repeat", repeat ? "Every occurrence" : "Once, then disarm"],
              ["Mode", dryRun ? "Dry run is ON — simulated." : "LIVE — real orders."],
            ]}
          />
          <Note>{AI_KEY_NOTE}</Note>
          <ErrorLine error={error} />
          <Footer
            onBack={() => setStep("schedule")}
            busy={busy}
            nextDisabled={!template}
            next={busy ? "Arming…" : "Arm auto-rebalance"}
            onNext={() => {
              const a = answers();
              void create(() => [buildRebalanceRule(a)], () => rebalanceConfirmation(a));
            }}
          />
        </>
      );
      break;
  }

  return (
    <WizardBox title={<><InlineIcon icon={GearIcon} />Automate Portfolio Rebalancing</>} onCancel={onCancel}>
      <div data-step={step}>{body}</div>
    </WizardBox>
  );
}
