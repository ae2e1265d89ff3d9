import { describe, expect, it } from "vitest";

import { dragChatWidth, storedChatWidth } from "./ChatColumn";
import { chimeVolume } from "../data/chime";
import { pushActivity, pushToast, routeNotification, toastId, type Notification } from "../data/notifications";
import { withDefaults } from "../data/settings";

const flashOf = [{ platform: "okx", side: "buy", price: 1, is_perp: false }];

describe("notification routing", () => {
  it.each([
    // type, config, toast, chime, flashes
    ["alert", undefined, "timed", 0.5, false],
    ["alert", { popup: false, sound: true, volume: 0.8 }, null, 0.8, false],
    ["alert", { popup: true, sound: false, volume: 1 }, "timed", null, false],
    ["wallet", { popup: false, sound: true, volume: 0.3 }, "sticky", 0.3, false],
    ["wallet", { popup: false, sound: false }, "sticky", null, false],
    ["order", undefined, null, null, false],
    ["error", undefined, null, null, false],
    ["dry_run", undefined, null, null, false],
  ] as const)("%s with %j", (type, config, toast, chime, _) => {
    const route = routeNotification({ type, title: "t" }, config, 5);
    expect(route.toast).toBe(toast);
    expect(route.chimeVolume).toBe(chime);
    expect(route.flash).toBeNull();
  });

  it("flashes order books only for alerts that carry highlights", () => {
    expect(routeNotification({ type: "alert", highlights: flashOf, ts: 7 }, undefined, 9).flash).toEqual({
      highlights: flashOf,
      ts: 7,
    });
    expect(routeNotification({ type: "alert", highlights: flashOf, ts: 0 }, undefined, 9).flash?.ts).toBe(9);
    expect(routeNotification({ type: "alert", highlights: [] }, undefined, 9).flash).toBeNull();
    // Flashing does not depend on the popup setting.
    expect(routeNotification({ type: "alert", highlights: flashOf }, { popup: false }, 9).flash).not.toBeNull();
    expect(routeNotification({ type: "wallet", highlights: flashOf }, undefined, 9).flash).toBeNull();
  });

  it("treats the Settings preview as an alert whatever its type, without a flash", () => {
    const route = routeNotification({ type: "info", highlights: flashOf }, { popup: true, volume: 0.2 }, 1, { preview: true });
    expect(route).toEqual({ toast: "timed", chimeVolume: 0.2, flash: null });
  });
});

describe("activity list and toasts", () => {
  it("keeps the newest 250 notifications and the newest 5 toasts", () => {
    let list: Notification[] = [];
    for (let i = 1; i <= 251; i++) list = pushActivity(list, { ts: i });
    expect(list).toHaveLength(250);
    expect(list[0].ts).toBe(251);
    expect(list.at(-1)!.ts).toBe(2);
    let toasts = [] as ReturnType<typeof pushToast>;
    for (let i = 1; i <= 6; i++) toasts = pushToast(toasts, { id: String(i) });
    expect(toasts.map((t) => t.id)).toEqual(["6", "5", "4", "3", "2"]);
  });

  it("gives toasts an id of the time and four base-36 characters", () => {
    expect(toastId(1700)).toMatch(/^1700-[0-9a-z]{4}$/);
  });
});

describe("chime volume", () => {
  it.each([
    [0.5, 0.5],
    [0, 0],
    [1.7, 1],
    [-1, 0],
    ["0.25", 0.25],
    ["loud", 0],
    [Number.NaN, 0],
  ])("%s plays at %s", (given, v) => {
    expect(chimeVolume(given)).toBe(v);
  });
});

describe("assistant column width", () => {
  it.each([
    ["420", 420],
    ["320", 320],
    ["900", 900],
    ["200", null],
    ["1200", null],
    ["wide", null],
    ["", null],
    [null, null],
  ])("stored %j counts as %s", (text, w) => {
    expect(storedChatWidth(text)).toBe(w);
  });

  it.each([
    // row width, row right edge, pointer x, width
    [1200, 1200, 700, 500],
    [1200, 1200, 100, 900],
    [1200, 1200, 1100, 320],
    [700, 700, 100, 400], // the screen keeps 300 px
    [500, 500, 0, 320], // but the column never drops below 320
    [1200, 1200, 699.6, 500],
  ])("row %s, right %s, pointer %s gives %s", (w, right, x, expected) => {
    expect(dragChatWidth(w, right, x)).toBe(expected);
  });
});

describe("settings defaults", () => {
  it("fills what the core left out and keeps what only the core knows", () => {
    const s = withDefaults({ dry_run: false, mobile_port: 7422, exchanges_order: ["okx"] });
    expect(s.alerts_volume).toBe(0.5);
    expect(s.dry_run).toBe(false);
    expect(s.mobile_port).toBe(7422);
    expect(s.exchanges_order).toEqual(["okx"]);
    expect(withDefaults(null).sfox_environment).toBe("staging");
  });
});

describe("the assistant's view context", () => {
  it("names the tab, the open Smart Chart's pair, or what the market pane shows", async () => {
    const { viewContext } = await import("./AppShell");
    expect(viewContext("Rules", { pair: "btcusd" }, { pair: "ethusd" })).toEqual({ tab: "Rules" });
    expect(viewContext("Chat", { pair: "btcusd", name: "x" }, { pair: "ethusd" })).toEqual({ tab: "Smart Chart", pair: "btcusd" });
    expect(viewContext("Chat", null, { marketTab: "Spot", pair: "ethusd" })).toEqual({ tab: "Chat", marketTab: "Spot", pair: "ethusd" });
    expect(viewContext("Chat", null, null)).toEqual({ tab: "Chat" });
  }, 30_000); // the first import of the whole shell takes a while on a busy machine
});

describe("the shell's reducer", () => {
  it("holds a swap until a wallet connects, then opens it; Escape drops it first", async () => {
    const { initialShellState, shellReducer } = await import("../data/shellState");
    const session = { session: { address: "0x" + "1".repeat(40) }, health: "connected" };
    let s = shellReducer(initialShellState(), { type: "openSwap", request: { base: "ETH" } });
    expect([s.pendingSwap, s.swapDialog]).toEqual([{ base: "ETH" }, null]);
    s = shellReducer(s, { type: "walletStatus", status: session });
    expect([s.pendingSwap, s.swapDialog]).toEqual([null, { base: "ETH" }]);
    // With a session the swap opens at once.
    s = shellReducer(s, { type: "openSwap", request: true });
    expect(s.swapDialog).toBe(true);

    let t = shellReducer(initialShellState(), { type: "openSwap", request: true });
    t = shellReducer(t, { type: "dropPendingSwap" });
    t = shellReducer(t, { type: "walletStatus", status: session });
    expect([t.pendingSwap, t.swapDialog]).toEqual([null, null]);
  });

  it("merges Smart Chart fields only into an open chart, and only when one differs", async () => {
    const { initialShellState, shellReducer } = await import("../data/shellState");
    const closed = initialShellState();
    expect(shellReducer(closed, { type: "mergeSmartChart", patch: { pair: "x" } })).toBe(closed);
    const open = shellReducer(closed, { type: "smartChart", value: { pair: "btcusd", timeframe: "1D" } });
    expect(shellReducer(open, { type: "mergeSmartChart", patch: { pair: "btcusd" } })).toBe(open);
    expect(shellReducer(open, { type: "mergeSmartChart", patch: { timeframe: "1W" } }).smartChart).toEqual({ pair: "btcusd", timeframe: "1W" });
  });

  it("a seed unfolds the folded column and clears its unread mark, once per nonce", async () => {
    const { initialShellState, shellReducer } = await import("../data/shellState");
    let s = shellReducer(initialShellState(true), { type: "seedChat", text: "Tell me what you want to build?", nonce: 5 });
    expect([s.chatCollapsed, s.chatUnread, s.chatSeed]).toEqual([false, false, { text: "Tell me what you want to build?", nonce: 5 }]);
    s = shellReducer(s, { type: "seedChat", text: "Tell me what you want to build?", nonce: 6 });
    expect(s.chatSeed?.nonce).toBe(6);
  });
});

describe("what the screens say about trading mode and model keys", () => {
  it.each([
    // ready, dry_run as the core answered, mode
    [false, undefined, "unknown"],
    [false, false, "unknown"],
    [true, undefined, "dry"],
    [true, true, "dry"],
    [true, "yes", "dry"],
    [true, false, "live"],
  ] as const)("ready %s, dry_run %s reads %s", async (ready, dry, mode) => {
    const { tradingMode } = await import("../data/settings");
    const settings = dry === undefined ? withDefaults({}) : withDefaults({ dry_run: dry });
    if (dry === undefined) delete (settings as Record<string, unknown>).dry_run;
    expect(tradingMode(ready, settings)).toBe(mode);
  });

  it("calls a stored model key Saved until a reply has come back through it", async () => {
    const { initialShellState, shellReducer, aiKeyState } = await import("../data/shellState");
    let s = shellReducer(initialShellState(), { type: "keys", keys: { claude: true } });
    expect(aiKeyState(s, "claude")).toBe("saved");
    expect(aiKeyState(s, "openai")).toBe("unset");
    s = shellReducer(s, { type: "chatReplied", provider: "claude" });
    expect(aiKeyState(s, "claude")).toBe("working");
    // A reply through another provider proves nothing about this key.
    s = shellReducer(s, { type: "chatReplied", provider: "openai" });
    expect(aiKeyState(s, "openai")).toBe("unset");
    // A key typed again is a new key: not proven yet.
    s = shellReducer(s, { type: "aiKeySaved", provider: "claude" });
    expect(aiKeyState(s, "claude")).toBe("saved");
    s = shellReducer(s, { type: "chatReplied", provider: "claude" });
    s = shellReducer(s, { type: "keys", keys: {} });
    expect(aiKeyState(s, "claude")).toBe("unset");
    s = shellReducer(s, { type: "keys", keys: { claude: true } });
    expect(aiKeyState(s, "claude")).toBe("saved");
  });
});

describe("the assistant column on a small window", () => {
  it.each([
    // stored value, window width, folded at start
    [null, 1024, true],
    [null, 1279, true],
    [null, 1280, false],
    ["0", 1024, false],
    ["1", 1600, true],
  ] as const)("stored %s at %i px starts folded: %s", async (stored, width, folded) => {
    const { startFolded } = await import("../data/storage");
    expect(startFolded(stored, width)).toBe(folded);
  });
});
