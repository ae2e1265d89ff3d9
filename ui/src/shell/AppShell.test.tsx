// The shell's failure paths, rendered: the store, the sidebar and the frame
// against a fake core.

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeCore, type FakeCore } from "../testing/fakeCore";
import { installStandInWallet } from "../testing/standInWallet";
import { AppShell } from "./AppShell";
import { ShellProvider, useShell, useShellActions } from "../data/ShellStore";
import { Sidebar } from "./Sidebar";

// The market pane throws on render; the Settings screen is a stand-in.
vi.mock("../screens/market/ChatTradeView", () => ({
  default: function Broken(): never {
    throw new Error("the chart broke");
  },
}));
vi.mock("../screens/settings/SettingsScreen", () => ({
  default: function Stand() {
    return <section className="screen" data-screen="Settings">settings here</section>;
  },
}));

let core: FakeCore;
let logged: unknown[][];

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// Shows what the tests look at and hands out the store's actions.
let actions: ReturnType<typeof useShellActions>;
function Probe() {
  const s = useShell();
  actions = useShellActions();
  return (
    <output data-testid="probe">
      {JSON.stringify({
        ready: s.ready,
        dry: s.settings.dry_run,
        volume: s.settings.alerts_volume,
        focus: s.focusedPlatform,
        tab: s.tab,
        rebalance: s.walletRebalance,
      })}
    </output>
  );
}
const probe = () => JSON.parse(screen.getByTestId("probe").textContent ?? "{}");

function shell() {
  return render(
    <ShellProvider>
      <Sidebar />
      <Probe />
    </ShellProvider>,
  );
}

beforeEach(() => {
  core = installFakeCore();
  installStandInWallet();
  core.handle("wallet_status", () => ({ session: null, health: "disconnected" }));
  core.handle("wallet_config", () => ({ project_id: "p", chains: [] }));
  core.handle("get_pause_state", () => false);
  core.handle("get_settings", () => ({ onboarding_done: true, exchanges_enabled: { okx: true } }));
  core.handle("key_status", () => ({ okx_api_key: true, okx_secret: true, okx_passphrase: true }));
  core.handle("save_settings", ({ settings }) => settings);
  logged = [];
  vi.spyOn(console, "error").mockImplementation((...args) => void logged.push(args));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the shell store", () => {
  it("stays not ready with the defaults when a start-up call fails", async () => {
    core.handle("get_settings", () => {
      throw "settings store not initialized";
    });
    shell();
    await waitFor(() => expect(logged.some((l) => l[0] === "start-up load failed:")).toBe(true));
    expect(logged.find((l) => l[0] === "start-up load failed:")?.[1]).toBe("settings store not initialized");
    expect(probe()).toMatchObject({ ready: false, dry: true });
    expect((screen.getByRole("button", { name: "Pause All" }) as HTMLButtonElement).disabled).toBe(true);
    expect(core.callsOf("wallet_config")).toHaveLength(0);
  });

  it("keeps an edited record on screen when save_settings fails", async () => {
    core.handle("save_settings", () => {
      throw "disk full";
    });
    shell();
    await waitFor(() => expect(probe().ready).toBe(true));
    act(() => actions.changeSettings({ dry_run: false }));
    await waitFor(() => expect(logged.some((l) => l[0] === "save_settings failed:" && l[1] === "disk full")).toBe(true));
    expect(probe().dry).toBe(false);
    expect(screen.getByText("Live")).toBeTruthy();
  });

  it("ignores a save's reply that arrives after a later save's", async () => {
    const replies: { settings: Record<string, unknown>; reply: ReturnType<typeof deferred<unknown>> }[] = [];
    core.handle("save_settings", ({ settings }) => {
      const reply = deferred<unknown>();
      replies.push({ settings: settings as Record<string, unknown>, reply });
      return reply.promise;
    });
    shell();
    await waitFor(() => expect(probe().ready).toBe(true));
    act(() => actions.changeSettings({ alerts_volume: 0.2 }));
    act(() => actions.changeSettings({ alerts_volume: 0.9 }));
    // Both changes went out, the second over the first.
    expect(replies.map((r) => r.settings.alerts_volume)).toEqual([0.2, 0.9]);
    await act(async () => replies[1].reply.resolve(replies[1].settings));
    await act(async () => replies[0].reply.resolve(replies[0].settings));
    expect(probe().volume).toBe(0.9);
  });

  it("clears the focus once its venue is switched off", async () => {
    shell();
    await waitFor(() => expect(screen.getByRole("button", { name: /OKX/ })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: /OKX/ }));
    expect(probe().focus).toBe("okx");
    act(() => actions.changeSettings({ exchanges_enabled: { okx: false } }));
    expect(probe().focus).toBeNull();
    expect(screen.getByRole("button", { name: /All Platforms/ }).className).toContain("active");
  });

  it("leaves an open wallet rebalance alone on a second request, and shows Portfolios", async () => {
    shell();
    await waitFor(() => expect(probe().ready).toBe(true));
    act(() => core.emit("wallet-rebalance-request", { template_id: "tpl_1", source: "chat" }));
    act(() => actions.setTab("Chat"));
    act(() => core.emit("wallet-rebalance-request", { template_id: "tpl_2", source: "Weekly" }));
    expect(probe()).toMatchObject({ tab: "Portfolios", rebalance: { templateId: "tpl_1", trigger: "chat" } });
  });
});

describe("the Pause All switch", () => {
  it("stays paused after a hurried double click, and resumes on a deliberate one", async () => {
    core.handle("set_pause_state", () => null);
    shell();
    const button = () => screen.getByRole("button", { name: /^(Pause|Resume) All$/ }) as HTMLButtonElement;
    await waitFor(() => expect(button().disabled).toBe(false), { timeout: 5000 });
    // The clock the switch reads, moved by hand.
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      vi.setSystemTime(10_000);
      fireEvent.click(button());
      act(() => core.emit("pause-state-changed", true));
      expect(button().textContent).toBe("Resume All");
      vi.setSystemTime(10_300);
      fireEvent.click(button());
      expect(core.callsOf("set_pause_state").map((c) => c.args)).toEqual([{ paused: true }]);
      vi.setSystemTime(12_000);
      fireEvent.click(button());
      expect(core.callsOf("set_pause_state").map((c) => c.args)).toEqual([{ paused: true }, { paused: false }]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the frame", () => {
  it("shows a screen's render failure in its place with a retry, and the sidebar keeps working", async () => {
    render(<AppShell />);
    const failure = await screen.findByRole("alert");
    expect(failure.textContent).toContain("Chat & Trade could not be shown");
    expect(failure.textContent).toContain("the chart broke");
    expect(logged.some((l) => l[0] === "Chat & Trade failed to render:")).toBe(true);
    // Retry renders the screen afresh (and it fails again).
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect((await screen.findByRole("alert")).textContent).toContain("the chart broke");
    // The sidebar, its tabs and the pause switch are all still there.
    await waitFor(() => expect((screen.getByRole("button", { name: "Pause All" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Pause All" }));
    expect(core.callsOf("set_pause_state")).toEqual([{ cmd: "set_pause_state", args: { paused: true } }]);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(await screen.findByText("settings here")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
