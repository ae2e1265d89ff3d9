// Loaded before the wallet window tests' page scripts, at document start: a
// sign client put where the published one would load (the wallet module's
// window.__HELIX_SIGN_CLIENT__), holding one approved session of the local
// node's development account on chain 1. What the app asks the wallet goes
// through the core's test-only "e2e_wallet_request" to the test, which hands
// "eth_sendTransaction" and "eth_signTypedData_v4" to the node; the page
// itself never reaches the node. Every request is recorded, and a test
// script can make the wallet refuse one (wallet.refuse, a test of the request).
window.__e2eWallet = (() => {
  const helix = window.__HELIX__;
  const account = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
  const forwarded = ["eth_sendTransaction", "eth_signTypedData_v4"];
  const wallet = { account, requests: [], refuse: null };
  const session = {
    topic: "e2e".padEnd(64, "0"),
    // Far from the renewal threshold, so the app never asks to extend it.
    expiry: Math.floor(Date.now() / 1000) + 30 * 86400,
    namespaces: { eip155: { accounts: [`eip155:1:${account}`] } },
    peer: { metadata: { name: "Local Wallet", url: "", icons: [] } },
  };
  const client = {
    session: { getAll: () => [session] },
    connect: () => new Promise(() => {}),
    extend: async () => ({ acknowledged: async () => null }),
    request: async ({ chainId, request }) => {
      const { method, params } = request;
      const entry = { chainId, method, params };
      wallet.requests.push(entry);
      if (wallet.refuse?.(entry)) {
        entry.refused = true;
        throw { code: 4001, message: "User rejected the request." };
      }
      if (chainId !== "eip155:1" || !forwarded.includes(method)) throw new Error(`stand-in wallet: ${method} on ${chainId}`);
      // A person takes a moment to approve, so every phase the page shows
      // while it waits is on screen for at least a frame or two, even on a
      // busy machine.
      await new Promise((r) => setTimeout(r, 100));
      return helix.invoke("e2e_wallet_request", { method, params });
    },
    disconnect: async () => {},
    on: () => {},
    core: { relayer: { connected: true, on: () => {} } },
  };
  window.__HELIX_SIGN_CLIENT__ = () => client;
  return wallet;
})();
