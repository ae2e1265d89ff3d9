// Frame times of the Chat & Trade market view in Chromium's performance
// trace, against the fake core of the browser tests:
//   1. 50 order-book and 50 ticker updates a second across four venues for
//      10 s, the consolidated book, the four venue cards and the chart shown;
//   2. the candle chart drawing 10,000 candles per venue, then paging back
//      another 10,000.
// Reports the worst and the 99th-percentile main-thread frame work (the
// renderer's top-level tasks) and frame intervals. A measurement, not a
// test: run it by hand after `scripts/build_ui.sh` (ui/dist must exist):
//   node bench/ui/market_frames.mjs [--candles]   (--candles: the chart alone)

import { fakeMarket } from "../../ui/tests/browser/fakeMarket.mjs";
import { startBrowser } from "../../ui/tests/browser/harness.mjs";
import { frames, traced } from "./trace.mjs";

const STREAM_SECONDS = 10;
const keys = { coinbase_api_key: true, coinbase_private_key: true, kraken_api_key: true, kraken_private_key: true };
const settings = { onboarding_done: true, exchanges_enabled: { okx: true, binance: true } };
const streams = [["coinbase", "BTC-USD"], ["kraken", "XBTUSD"], ["okx", "BTC-USDT"], ["binance", "BTCUSDT"]];

const ONLY_CANDLES = process.argv.includes("--candles");
const browser = await startBrowser({ initScripts: [fakeMarket] });
try {
  // 1. Streaming.
  if (!ONLY_CANDLES) {
    const page = await browser.page({ keys, settings });
    await page.waitForSelector(".price-chip[data-venue='binance']");
    await page.locator(".cob-expand").click().catch(() => {});
    await page.evaluate((s) => window.__fake.stream({ streams: s, perSecond: 4, seconds: 1 }), streams);
    await page.waitForSelector(".orderbook-card .orderbook-row");
    const events = await traced(page, () =>
      page.evaluate(({ s, secs }) => window.__fake.stream({ streams: s, perSecond: 50, seconds: secs }), { s: streams, secs: STREAM_SECONDS }),
    );
    console.log(JSON.stringify({ scenario: "stream 50 books + 50 tickers/s, 4 venues", seconds: STREAM_SECONDS, ...frames(events) }));
    await page.close();
  }
  // 2. 10,000 candles, then 10,000 more paged back.
  {
    const page = await browser.page({ keys: { coinbase_api_key: true, coinbase_private_key: true }, settings: { onboarding_done: true }, candles: 10_000, pageCandles: 10_000, historyFloor: 0 });
    const events = await traced(page, async () => {
      await page.waitForSelector(".venue-chart[data-series='coinbase']");
      const box = await page.locator(".venue-chart-body").boundingBox();
      // Zoom out a little (a few hundred bars in view), then drag back in
      // time to the first candle, as a user scrolling through history.
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
      for (let i = 0; i < 4; i++) await page.mouse.wheel(0, 100);
      for (let i = 0; i < 200 && (await page.evaluate(() => window.__fake.callsOf("aggregated_ohlcv_before").length)) === 0; i++) {
        await page.mouse.move(box.x + 20, box.y + box.height / 3);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width - 20, box.y + box.height / 3, { steps: 4 });
        await page.mouse.up();
      }
      await page.waitForFunction(() => window.__fake.callsOf("aggregated_ohlcv_before").length > 0);
      // Let the paged rows draw.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    });
    const paged = await page.evaluate(() => window.__fake.callsOf("aggregated_ohlcv_before").length);
    console.log(JSON.stringify({ scenario: "candle chart 10,000 + 10,000 candles", pages: paged, ...frames(events) }));
    await page.close();
  }
} finally {
  await browser.close();
}
