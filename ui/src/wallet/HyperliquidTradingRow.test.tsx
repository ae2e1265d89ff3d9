import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { installFakeCore, type FakeCore } from "../testing/fakeCore";
import { HyperliquidTradingRow } from "./DexTradingPanel";

let core: FakeCore;
beforeEach(() => {
  core = installFakeCore();
  core.handle("hyperliquid_status", () => ({ enabled: false, account: null, agent: null }));
  core.handle("hyperliquid_enable_begin", () => new Promise(() => {}));
});
afterEach(cleanup);

it("starts one enable flow however quickly Enable is pressed again", async () => {
  render(<HyperliquidTradingRow session={{ address: "0x" + "1".repeat(40), chains: [42161] } as never} />);
  const button = await screen.findByRole("button", { name: "Enable trading" });
  act(() => {
    fireEvent.click(button);
    fireEvent.click(button);
  });
  await act(() => Promise.resolve());
  fireEvent.click(screen.getByRole("button", { name: "Waiting…" }));
  expect(core.callsOf("hyperliquid_enable_begin")).toHaveLength(1);
});
