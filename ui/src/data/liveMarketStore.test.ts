import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeCore, type FakeCore } from "../testing/fakeCore";

type Store = typeof import("./liveMarketStore");

// The store is module-wide; every test gets a fresh one.
async function freshStore(): Promise<Store> {
  vi.resetModules();
  return import("./liveMarketStore");
}

const settle = () => vi.advanceTimersByTimeAsync(0);

let core: FakeCore;
let store: Store;

beforeEach(async () => {
  vi.useFakeTimers();
  core = installFakeCore();
  core.handle("ws_subscribe", () => null);
  core.handle("ws_unsubscribe", () => null);
  store = await freshStore();
});

afterEach(() => {
  vi.useRealTimers();
});

const ticker = (platform: string, pair: string, payload: unknown) =>
  core.emit("market-ws-message", { platform, channel: "ticker", pair, payload });

describe("stream reference counting", () => {
  it("subscribes once for two users and unsubscribes 30 s after the last release", async () => {
    store.retainStream("okx", "BTC-USDT");
    store.retainStream("okx", "BTC-USDT");
    store.releaseStream("okx", "BTC-USDT");
    store.releaseStream("okx", "BTC-USDT");
    await vi.advanceTimersByTimeAsync(29_999);
    expect(core.callsOf("ws_unsubscribe")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.callsOf("ws_subscribe")).toEqual([{ cmd: "ws_subscribe", args: { platform: "okx", pairs: ["BTC-USDT"] } }]);
    expect(core.callsOf("ws_unsubscribe")).toEqual([
      { cmd: "ws_unsubscribe", args: { platform: "okx", pairs: ["BTC-USDT"] } },
    ]);
  });

  it("keeps the core's subscription when a screen comes back within the grace period", async () => {
    store.retainStream("okx", "BTC-USDT");
    store.releaseStream("okx", "BTC-USDT");
    await vi.advanceTimersByTimeAsync(10_000);
    store.retainStream("okx", "BTC-USDT");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.callsOf("ws_subscribe")).toHaveLength(1);
    expect(core.callsOf("ws_unsubscribe")).toHaveLength(0);
  });

  it("treats the symbol's letter case as one stream and sends the first spelling", async () => {
    store.retainStream("okx", "btc-usdt");
    store.retainStream("okx", "BTC-USDT");
    expect(core.callsOf("ws_subscribe")).toEqual([{ cmd: "ws_subscribe", args: { platform: "okx", pairs: ["btc-usdt"] } }]);
    ticker("okx", "BTC-USDT", { last: 1 });
    expect(store.latestTicker("okx", "btc-usdt")).toEqual({ last: 1 });
  });

  it("survives a core that refuses the subscription", async () => {
    core.handle("ws_subscribe", () => {
      throw new Error("ws not supported for kalshi");
    });
    store.retainStream("kalshi", "X");
    await settle();
    expect(store.latestTicker("kalshi", "X")).toBeUndefined();
  });
});

describe("live views", () => {
  it("stores tickers and books, ignores trade executions and tells only interested views", async () => {
    const seen: unknown[] = [];
    const stop = store.watchLiveMarkets({ okx: "BTC-USDT" }, (live) => seen.push(live));
    const other = vi.fn();
    const stopOther = store.watchLiveMarkets({ kraken: "XBTUSD" }, other);
    other.mockClear();
    core.emit("market-ws-message", { platform: "okx", channel: "trade_executed", pair: "BTC-USDT", payload: {} });
    expect(seen).toHaveLength(1); // only the initial, empty view
    ticker("okx", "BTC-USDT", { bid: 1, ask: 2, last: 1.5 });
    core.emit("market-ws-message", { platform: "okx", channel: "orderbook", pair: "BTC-USDT", payload: { bids: [], asks: [] } });
    core.emit("market-ws-message", { channel: "ticker", pair: "BTC-USDT", payload: {} }); // no platform
    expect(seen.at(-1)).toEqual({ tickers: { okx: { bid: 1, ask: 2, last: 1.5 } }, books: { okx: { bids: [], asks: [] } } });
    expect(seen).toHaveLength(3);
    expect(other).not.toHaveBeenCalled();
    stop();
    stopOther();
    // A view opened later shows the stored values at once.
    let first: unknown;
    store.watchLiveMarkets({ okx: "BTC-USDT" }, (live) => (first ??= live))();
    expect(first).toEqual(seen.at(-1));
  });

  it("reports a new positive last price (or the ask without one) once per change", async () => {
    ticker("okx", "BTC-USDT", { last: 99 }); // before the watch: not reported
    const prices: [string, number][] = [];
    const stop = store.watchLiveLastPrice({ okx: "BTC-USDT" }, () => (venue, price) => prices.push([venue, price]));
    ticker("okx", "BTC-USDT", { last: 0, ask: 101.5 });
    ticker("okx", "BTC-USDT", { ask: 101.5 });
    ticker("okx", "BTC-USDT", { ask: "101.5" });
    ticker("okx", "BTC-USDT", { last: "abc" });
    ticker("okx", "BTC-USDT", { last: "102" });
    stop();
    expect(prices).toEqual([
      ["okx", 101.5],
      ["okx", 102],
    ]);
  });

  it("does nothing for an empty pair map", () => {
    const onChange = vi.fn();
    store.watchLiveMarkets({}, onChange)();
    store.watchLiveLastPrice({}, () => () => {})();
    expect(onChange).toHaveBeenCalledWith({ tickers: {}, books: {} });
    expect(core.calls).toHaveLength(0);
  });
});
