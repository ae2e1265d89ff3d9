// The exchange rebalance's logic behind the Portfolio Manager: the plans of
// the connected accounts with the user's choice and acknowledgement, and the
// run: its start, its events and its 1.5-second poll, retry, abort and export.

import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useReducer, useState } from "react";

import { errorText, invoke } from "../../core";
import { useLatestRequest } from "../../data/latestRequest";
import { useCoreEvent } from "../../data/ShellStore";
import { noPlans, planReducer } from "./exchangePlans";
import {
  applyEvent,
  eventLine,
  mergeSession,
  provisionalSession,
  usablePlans,
  type AllocationTemplate,
  type RebalanceEvent,
  type RebalanceSession,
  type Step,
} from "./model";

export const SESSION_POLL_MS = 1500;

export function useExchangePlans(setError: (text: string) => void) {
  const [state, dispatch] = useReducer(planReducer, noPlans);
  const [loading, setLoading] = useState(false);
  const planRequests = useLatestRequest();

  // `fresh`: the first plans of a run select every account; a refresh keeps
  // the user's choice.
  const computePlans = useCallback(
    (t: AllocationTemplate, fresh: boolean) => {
      const request = planRequests.begin();
      setLoading(true);
      setError("");
      invoke("compute_rebalance_plan", { templateId: t.id, platforms: null })
        .then(
          (list) => {
            if (request.isLatest()) dispatch({ type: "planned", plans: list ?? [], at: Date.now(), fresh });
          },
          (e) => {
            if (!request.isLatest()) return;
            setError(errorText(e));
            dispatch({ type: "failed" });
          },
        )
        .finally(() => {
          if (request.isLatest()) setLoading(false);
        });
    },
    [setError, planRequests],
  );

  return {
    ...state,
    loading,
    chosen: usablePlans(state.plans, state.selected),
    computePlans,
    toggle: (platform: string) => dispatch({ type: "toggle", platform }),
    acknowledge: (value: boolean) => dispatch({ type: "acknowledge", value }),
    // The review opens unconfirmed: a tick covers only orders seen there.
    openReview: () => dispatch({ type: "acknowledge", value: false }),
    // Another run of the same template: nothing confirmed, and the
    // exchange accounts planned afresh with every account selected.
    startOver: (t: AllocationTemplate, exchanges: boolean) => {
      dispatch({ type: "acknowledge", value: false });
      if (exchanges) computePlans(t, true);
    },
  };
}

export function useRebalanceRun(step: Step, setStep: (s: Step) => void, setError: (text: string) => void) {
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [session, setSession] = useState<RebalanceSession | null>(null);
  const [log, setLog] = useState<string[]>([]);
  const [exportPath, setExportPath] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);

  useCoreEvent(
    "rebalance-event",
    (payload) => {
      const ev = payload as RebalanceEvent;
      if (!sessionId || ev.session_id !== sessionId) return;
      setSession((s) => applyEvent(s, ev));
      const line = eventLine(ev);
      if (line) setLog((l) => [...l, line]);
      if (ev.kind === "session_update") {
        invoke("get_rebalance_session", { id: sessionId }).then(
          (s) => s && setSession(s),
          () => undefined,
        );
        setStep("Report");
      }
    },
    !!sessionId,
  );

  // While the run executes, its session is also read every 1.5 s.
  const poll = useQuery({
    queryKey: ["rebalance-session", sessionId],
    queryFn: () => invoke("get_rebalance_session", { id: String(sessionId) }),
    enabled: step === "Execute" && !!sessionId,
    refetchInterval: SESSION_POLL_MS,
    staleTime: 0,
    gcTime: 0,
    retry: false,
  });
  const polled = poll.data;
  useEffect(() => {
    if (step !== "Execute" || !polled) return;
    setSession((prev) => mergeSession(prev, polled));
    if (polled.status !== "running") setStep("Report");
    // A new answer, not a new step, is what moves this.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [poll.dataUpdatedAt]);

  const execute = (template: AllocationTemplate, dryRun: boolean, plans: ReturnType<typeof usablePlans>) => {
    setStarting(true);
    setError("");
    setSession(provisionalSession(template.name, dryRun, plans));
    setLog([]);
    setStep("Execute");
    invoke("start_rebalance", { templateId: template.id, plans })
      .then(
        (id) => {
          setSessionId(id);
          setSession((s) => (s ? { ...s, id } : s));
        },
        (e) => {
          setError(errorText(e));
          setSession(null);
          setStep("Preview");
        },
      )
      .finally(() => setStarting(false));
  };

  // Kept the same between renders, so the live view's order rows need not
  // re-render for a new callback.
  const retry = useCallback(
    (platform: string, symbol: string, action: string, asMarket: boolean) => {
      if (!sessionId) return;
      invoke("retry_rebalance_order", { sessionId, platform, symbol, action, asMarket }).then(
        (s) => setSession((prev) => mergeSession(prev, s)),
        (e) => setError(errorText(e)),
      );
    },
    [sessionId, setError],
  );
  const abort = () => {
    if (!sessionId) return;
    invoke("abort_rebalance", { sessionId }).catch((e) => setError(errorText(e)));
  };
  const exportCsv = () => {
    const id = session?.id ?? sessionId;
    if (!id) return;
    invoke("export_rebalance_csv", { sessionId: id }).then(setExportPath, (e) => setError(errorText(e)));
  };
  const reset = () => {
    setSession(null);
    setSessionId(null);
    setExportPath(null);
  };

  // The wallet flow hands its session over through these two.
  const started = useCallback((s: RebalanceSession) => {
    setLog([]);
    setExportPath(null);
    setSession(s);
    setSessionId(s.id);
  }, []);
  const finished = useCallback(
    (s: RebalanceSession) => {
      setSession(s);
      setStep("Report");
    },
    [setStep],
  );

  return { session, log, exportPath, starting, execute, retry, abort, exportCsv, reset, started, finished };
}
