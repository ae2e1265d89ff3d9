import { QueryObserver } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeCore, type FakeCore } from "../testing/fakeCore";
import { cachedCandles, fetchCandles, ordersQuery, pairMapKey, pricesQuery } from "./queries";
import { createRequestCache } from "./requestCache";

let core: FakeCore;

beforeEach(() => {
  vi.useFakeTimers();
  core = installFakeCore();
});
afterEach(() => vi.useRealTimers());

describe("named queries", () => {
  it("asks one venue with a platform and every venue without", async () => {
    const cache = createRequestCache();
    core.handle("get_orders", () => [{ id: "1" }]);
    core.handle("aggregated_orders", () => []);
    await cache.fetchQuery(ordersQuery("open", "okx"));
    await cache.fetchQuery(ordersQuery("open"));
    expect(core.calls).toEqual([
      { cmd: "get_orders", args: { platform: "okx", status: "open" } },
      { cmd: "aggregated_orders", args: { status: "open" } },
    ]);
    expect(ordersQuery("filled").queryKey).toEqual(["orders", "filled", "all"]);
  });

  it("answers prices for no pairs without a call", async () => {
    const cache = createRequestCache();
    await expect(cache.fetchQuery(pricesQuery("okx", []))).resolves.toEqual({});
    expect(core.calls).toHaveLength(0);
  });

  it("keys candles by the sorted venue:symbol entries and serves a repeat within 30 s from the cache", async () => {
    const cache = createRequestCache();
    let n = 0;
    core.handle("aggregated_ohlcv", () => ({ okx: [[++n, 1, 1, 1, 1]] }));
    const pairs = { okx: "BTC-USDT", kraken: "XBTUSD" };
    expect(pairMapKey(pairs)).toBe("kraken:XBTUSD,okx:BTC-USDT");
    expect(cachedCandles(pairs, "1D", cache)).toBeUndefined();
    await fetchCandles(pairs, "1D", cache);
    await vi.advanceTimersByTimeAsync(29_000);
    await fetchCandles({ kraken: "XBTUSD", okx: "BTC-USDT" }, "1D", cache);
    expect(core.callsOf("aggregated_ohlcv")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000);
    await fetchCandles(pairs, "1D", cache);
    expect(core.callsOf("aggregated_ohlcv")).toHaveLength(2);
    expect(cachedCandles(pairs, "1D", cache)).toEqual({ okx: [[2, 1, 1, 1, 1]] });
  });

  it("does not retry a failed candle fetch", async () => {
    const cache = createRequestCache();
    core.handle("aggregated_ohlcv", () => {
      throw "sFOX chartdata 500: down";
    });
    await expect(fetchCandles({ okx: "X" }, "1D", cache)).rejects.toBe("sFOX chartdata 500: down");
    expect(core.callsOf("aggregated_ohlcv")).toHaveLength(1);
  });

  it("retries a failed query once, a second later, and reports the core's message", async () => {
    const cache = createRequestCache();
    core.handle("get_balances", () => {
      throw "balance request timed out";
    });
    const observer = new QueryObserver(cache, {
      queryKey: ["balances", "okx"],
      queryFn: () => window.__HELIX__!.invoke("get_balances", { platform: "okx" }),
    });
    const results: string[] = [];
    const off = observer.subscribe((r) => results.push(r.status));
    await vi.advanceTimersByTimeAsync(999);
    expect(core.callsOf("get_balances")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.callsOf("get_balances")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(core.callsOf("get_balances")).toHaveLength(2);
    expect(observer.getCurrentResult().error).toBe("balance request timed out");
    off();
  });
});
