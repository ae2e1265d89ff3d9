// The shell starts the wallet client once its start-up reads are done, with
// the installation's project id, and shows a failed start to the wallet
// screens.

import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { ShellProvider, useShell } from "../data/ShellStore";
import { installFakeCore, type FakeCore } from "../testing/fakeCore";

let core: FakeCore;

function Probe() {
  const s = useShell();
  return <output data-testid="probe">{s.walletInitError ?? "none"}</output>;
}

beforeEach(() => {
  core = installFakeCore();
  core.handle("wallet_status", () => ({ session: null, health: "disconnected" }));
  core.handle("wallet_config", () => ({ project_id: "f".repeat(32), chains: [] }));
  core.handle("get_pause_state", () => false);
  core.handle("get_settings", () => ({}));
  core.handle("key_status", () => ({}));
  core.handle("wallet_report_relay", () => null);
  core.handle("wallet_report_session", () => null);
});

afterEach(() => {
  cleanup();
  delete window.__HELIX_SIGN_CLIENT__;
});

it("shows why the client failed to start, with the configured project id", async () => {
  const seen: string[] = [];
  window.__HELIX_SIGN_CLIENT__ = ({ projectId }) => {
    seen.push(projectId);
    return Promise.reject(new Error("Storage is unavailable"));
  };
  vi.spyOn(console, "error").mockImplementation(() => {});
  render(
    <ShellProvider>
      <Probe />
    </ShellProvider>,
  );
  await waitFor(() =>
    expect(screen.getByTestId("probe").textContent).toBe("WalletConnect failed to start: Storage is unavailable"),
  );
  expect(seen).toEqual(["f".repeat(32)]);
});
