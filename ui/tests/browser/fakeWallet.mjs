// The wallet side of the fake core and a stand-in sign client, run in the
// page after the fake core. The stand-in takes the published client's place
// (window.__HELIX_SIGN_CLIENT__), so no test ever reaches the relay; it
// records every request it is sent and answers from the test's table.
// The core side keeps the reported session and pushes the status back, and
// answers the swap commands from a script of steps.

export function fakeWallet() {
  const fake = window.__fake;
  const options = fake.options ?? {};
  const w = options.wallet ?? {};
  const ADDR = w.address ?? "0x1111111111111111111111111111111111111111";
  const now = () => Math.floor(Date.now() / 1000);
  const tok = (symbol, n, decimals = 18) => ({ symbol, address: "0x" + n.toString(16).padStart(40, "0"), decimals });
  const CHAINS = [
    { id: 1, key: "ethereum", name: "Ethereum", native_symbol: "ETH", explorer: "https://etherscan.io", tokens: [tok("USDC", 0xa1, 6), tok("USDT", 0xa2, 6), tok("WETH", 0xa3), tok("WBTC", 0xa4, 8)] },
    { id: 42161, key: "arbitrum", name: "Arbitrum", native_symbol: "ETH", explorer: "https://arbiscan.io", tokens: [tok("USDC", 0xb1, 6), tok("WETH", 0xb3), tok("ARB", 0xb5)] },
    { id: 8453, key: "base", name: "Base", native_symbol: "ETH", explorer: "https://basescan.org", tokens: [tok("USDC", 0xc1, 6), tok("WETH", 0xc3), tok("cbBTC", 0xc4, 8)] },
    { id: 137, key: "polygon", name: "Polygon", native_symbol: "POL", explorer: "https://polygonscan.com", tokens: [tok("USDC", 0xd1, 6), tok("WETH", 0xd3)] },
    { id: 43114, key: "avalanche", name: "Avalanche", native_symbol: "AVAX", explorer: "https://snowtrace.io", tokens: [tok("USDC", 0xe1, 6), tok("WAVAX", 0xe2), tok("BTC.b", 0xe4, 8)] },
  ];
  const chainIds = w.chains ?? [1, 42161, 8453, 137, 43114];
  const clientSession = (topic, expiry, address = ADDR, name = "Rainbow") => ({
    topic,
    expiry,
    namespaces: { eip155: { accounts: chainIds.map((id) => `eip155:${id}:${address}`) } },
    peer: { metadata: { name, url: "https://rainbow.me", icons: [] } },
  });

  // --- the stand-in sign client
  const handlers = {};
  const relayHandlers = {};
  const on = (map) => (event, fn) => ((map[event] ??= []).push(fn));
  const wallet = {
    sessions: w.connected ? [clientSession("topic-1", now() + (w.expiresIn ?? 7 * 86400))] : [],
    requests: [],
    disconnects: [],
    pending: null,
    answers: w.answers ?? {},
    emit: (event, payload) => (handlers[event] ?? []).forEach((fn) => fn(payload)),
    approve(address = ADDR) {
      const s = clientSession(`topic-${wallet.sessions.length + 2}`, now() + 7 * 86400, address);
      wallet.sessions.push(s);
      wallet.pending?.resolve(s);
    },
    reject() {
      wallet.pending?.reject(new Error("User rejected."));
    },
  };
  window.__wallet = wallet;
  const client = {
    session: { getAll: () => wallet.sessions },
    connect() {
      if (w.connect === "fail") return Promise.reject(new Error("socket closed"));
      if (w.connect === "hang") return new Promise(() => {});
      let settle;
      const approval = new Promise((resolve, reject) => (settle = { resolve, reject }));
      wallet.pending = settle;
      return Promise.resolve({ uri: "wc:7f6e5d4c3b2a@2?relay-protocol=irn&symKey=0123456789abcdef", approval: () => approval });
    },
    extend: async () => ({ acknowledged: () => Promise.resolve() }),
    async request({ topic, chainId, request }) {
      wallet.requests.push({ topic, chainId, method: request.method, params: request.params });
      // A wallet takes a moment to answer, so each prompt is on screen.
      if (w.answerMs) await new Promise((r) => setTimeout(r, w.answerMs));
      const a = wallet.answers[request.method];
      if (a && typeof a === "object" && a.error) throw a.error;
      if (a === "hang") return new Promise(() => {});
      if (a !== undefined) return a;
      if (request.method === "eth_sendTransaction") return "0x" + String(wallet.requests.length).padStart(64, "0");
      return "0x" + "5".repeat(130);
    },
    async disconnect({ topic, reason }) {
      wallet.disconnects.push({ topic, reason });
      wallet.sessions = wallet.sessions.filter((s) => s.topic !== topic);
    },
    on: on(handlers),
    core: { relayer: { connected: w.relay !== false, on: on(relayHandlers) } },
  };
  window.__HELIX_SIGN_CLIENT__ = async () => {
    if (w.startFails) throw new Error(w.startFails);
    if (w.relayError) setTimeout(() => (relayHandlers.relayer_error ?? []).forEach((fn) => fn(new Error(w.relayError))), 0);
    return client;
  };

  // --- the core's wallet side
  let status = { session: null, health: "disconnected", relay_connected: true };
  const setStatus = (session) => {
    status = session
      ? { session, health: w.health ?? "connected", relay_connected: true, ...(w.extendError ? { extend_error: w.extendError } : {}) }
      : { session: null, health: "disconnected", relay_connected: true };
    setTimeout(() => fake.emit("wallet-session-changed", status), 0);
    return status;
  };
  fake.handle("wallet_status", () => status);
  fake.handle("wallet_config", () => ({ project_id: "0".repeat(32), chains: CHAINS }));
  fake.handle("wallet_report_session", ({ session }) => setStatus(session));
  fake.handle("wallet_report_relay", () => null);
  fake.handle("wallet_report_extend_failed", () => null);
  fake.handle("wallet_open_pairing", () => {
    if (w.openFails) throw w.openFails;
    return null;
  });
  fake.handle("wallet_balances", () => {
    if (w.balancesFail) throw w.balancesFail;
    return (
      w.balances ?? [
        { chain_id: 1, chain: "ethereum", assets: [{ symbol: "ETH", address: null, amount: 1.23456789 }, { symbol: "USDC", address: "0xa1", amount: 2500.5 }] },
        { chain_id: 42161, chain: "arbitrum", assets: [], error: "rpc timed out" },
        { chain_id: 8453, chain: "base", assets: [] },
      ]
    );
  });
  const txs = w.txs ?? [];
  fake.handle("wallet_transactions", () => txs);
  let hl = w.hyperliquid ?? { enabled: false, account: null, agent: null };
  fake.handle("hyperliquid_status", () => hl);
  fake.handle("hyperliquid_enable_begin", () => ({
    chain_id: 42161,
    address: status.session?.address ?? ADDR,
    typed_data: { primaryType: "HyperliquidTransaction:ApproveAgent", message: { agentName: "ZAVRO Helix" } },
  }));
  fake.handle("hyperliquid_enable_finish", ({ signature }) => {
    if (!/^0x[0-9a-f]+$/.test(signature)) throw "bad signature";
    hl = { enabled: true, account: (status.session?.address ?? ADDR).toLowerCase(), agent: "0x9999999999999999999999999999999999999999" };
    return hl;
  });
  fake.handle("hyperliquid_disable", () => (hl = { enabled: false, account: null, agent: null }));

  // --- the core's swap side
  const rates = { ETH: 3000, WETH: 3000, USDC: 1, USDT: 1, DAI: 1, WBTC: 64000, cbBTC: 64000, "BTC.b": 64000, ARB: 0.8, POL: 0.5, AVAX: 35, WAVAX: 35 };
  const assetsOf = (id) => {
    const c = CHAINS.find((x) => x.id === id);
    if (!c) throw `Unsupported network ${id}`;
    return [{ symbol: c.native_symbol, address: null, decimals: 18 }, ...c.tokens];
  };
  const symbolOf = (id, address) => (address ? assetsOf(id).find((a) => a.address === address)?.symbol : assetsOf(id)[0].symbol);
  fake.handle("swap_venues", ({ chainId }) => w.venues?.[chainId] ?? (chainId === 43114 ? ["uniswap", "pharaoh", "sushiswap"] : chainId === 137 ? ["uniswap"] : ["uniswap", "aero", "sushiswap"]));
  fake.handle("swap_assets", ({ chainId }) => assetsOf(chainId));
  let quoteN = 0;
  const quotes = {};
  fake.handle("swap_quote", (args) => {
    if (w.quoteFails) throw w.quoteFails;
    const amount = Number(args.amount);
    if (!(amount > 0)) throw "Enter an amount greater than zero.";
    const sIn = symbolOf(args.chainId, args.tokenIn);
    const sOut = symbolOf(args.chainId, args.tokenOut);
    const rate = (rates[sIn] ?? 1) / (rates[sOut] ?? 1);
    const out = amount * rate;
    const id = `q${++quoteN}`;
    const venue = args.venue ?? "uniswap";
    const names = { uniswap: "Uniswap", aero: "Aero", sushiswap: "SushiSwap", pharaoh: "Pharaoh" };
    const q = {
      quote_id: id, chain_id: args.chainId, venue, venue_name: names[venue] ?? venue,
      symbol_in: sIn, symbol_out: sOut, amount_in: String(args.amount), amount_out: out.toFixed(6), amount_out_raw: "1",
      min_received: (out * (1 - args.slippageBps / 10000)).toFixed(6), fee_bips: 0, fee_amount: "0", rate,
      price_impact: "impact" in w ? w.impact : 0.001, route: `${sIn} → ${sOut}`, usd_value: amount * (rates[sIn] ?? 1), gas_usd: 0.004,
      alternatives: args.venue ? [] : [
        { venue: "uniswap", venue_name: "Uniswap", amount_out: out.toFixed(6), net_usd: amount * (rates[sIn] ?? 1) - 0.1, gas_usd: 0.004, error: null, chosen: true },
        { venue: "sushiswap", venue_name: "SushiSwap", amount_out: null, net_usd: null, gas_usd: null, error: "no route", chosen: false },
      ],
      note: null, warning: w.warning ?? null, blocked: w.blocked ?? null, limit_min: args.limitPrice ? (amount * args.limitPrice).toFixed(2) : null,
    };
    quotes[id] = q;
    return q;
  });
  // The steps the core hands out, in order; the runner asks after each.
  const script = [...(w.steps ?? [{ kind: "dry_run", note: "Dry run: the swap would succeed." }])];
  fake.handle("swap_next_step", () => {
    const step = script.shift();
    if (!step) throw "This quote expired. Get a new quote.";
    if (typeof step === "string") throw step;
    return step;
  });
  fake.handle("swap_track", ({ quoteId, kind, txHash }) => {
    const q = quotes[quoteId];
    const tx = {
      hash: txHash.toLowerCase(), chain_id: q?.chain_id ?? 1, kind,
      summary: kind === "swap" ? `Swap ${q?.amount_in} ${q?.symbol_in} → ${q?.symbol_out}` : `${kind} ${q?.symbol_in}`,
      status: "pending", submitted_at: now(), updated_at: now(), explorer_url: `https://basescan.org/tx/${txHash}`,
    };
    txs.unshift(tx);
    const outcome = (w.txOutcome ?? {})[kind] ?? "confirmed";
    if (outcome !== "hold")
      setTimeout(() => {
        fake.emit("wallet-tx-updated", { ...tx, status: "pending" });
        const done = { ...tx, status: outcome, updated_at: now() };
        txs[txs.indexOf(tx)] = done;
        fake.emit("wallet-tx-updated", done);
      }, w.confirmMs ?? 50);
    return tx;
  });
  const orderStates = [...(w.orderStates ?? [{ state: "filled", status: "ORDER_STATUS_FILLED", reason: null, received: 0.5 }])];
  fake.handle("swap_order_status", () => (orderStates.length > 1 ? orderStates.shift() : orderStates[0]));
  fake.handle("update_rule", ({ rule }) => rule);
}
