import { QueryObserver } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeCore, type FakeCore } from "../testing/fakeCore";
import {
  cachedCandles,
  chartMarksQuery,
  depthBookQuery,
  fetchCandles,
  fundingRatesQuery,
  ordersQuery,
  pairMapKey,
  pricesQuery,
} from "./queries";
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

describe("the trading screens' polls", () => {
  it("share one call between two users, repeat on their interval and stop with the last user", async () => {
    const cache = createRequestCache();
    core.handle("aggregated_funding_rates", () => ({ okx: { rate: 0.0001 } }));
    const pairs = { okx: "BTC-USDT-SWAP" };
    const a = new QueryObserver(cache, fundingRatesQuery(pairs));
    const b = new QueryObserver(cache, fundingRatesQuery({ ...pairs }));
    const offA = a.subscribe(() => {});
    const offB = b.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(core.callsOf("aggregated_funding_rates")).toEqual([{ cmd: "aggregated_funding_rates", args: { pairs } }]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(core.callsOf("aggregated_funding_rates")).toHaveLength(2);
    offA();
    offB();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(core.callsOf("aggregated_funding_rates")).toHaveLength(2);
  });

  it("asks no funding rates off the Perps tab or for no pairs", async () => {
    const cache = createRequestCache();
    const offs = [fundingRatesQuery({ okx: "X" }, false), fundingRatesQuery({})].map((q) => new QueryObserver(cache, q).subscribe(() => {}));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(core.calls).toHaveLength(0);
    offs.forEach((off) => off());
  });

  it("reads the chart marks every 15 s, an empty list for a failed half", async () => {
    const cache = createRequestCache();
    core.handle("aggregated_orders", () => [{ id: "1" }]);
    const off = new QueryObserver(cache, chartMarksQuery()).subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.getQueryData(chartMarksQuery().queryKey)).toEqual([[{ id: "1" }], []]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(core.callsOf("list_rules")).toHaveLength(2);
    off();
  });

  it("reads a depth book every 4 s, and a failed read as no book", async () => {
    const cache = createRequestCache();
    core.handle("get_orderbook", () => {
      throw "venue down";
    });
    const off = new QueryObserver(cache, depthBookQuery("okx", "BTC-USDT")).subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.getQueryData(depthBookQuery("okx", "BTC-USDT").queryKey)).toBeNull();
    await vi.advanceTimersByTimeAsync(8_000);
    expect(core.callsOf("get_orderbook")).toEqual(
      Array(3).fill({ cmd: "get_orderbook", args: { platform: "okx", pair: "BTC-USDT" } }),
    );
    off();
  });
});
