import { describe, expect, it } from "vitest";

import {
  chatArgs,
  forgetLiveReplies,
  historyBefore,
  historyFor,
  lastUserIndex,
  loadConversation,
  matchRoute,
  progressLabel,
  replyChart,
  replyMessage,
  storedConversation,
  withLiveReplies,
  type Message,
} from "./conversation";

const user = (id: number, text: string): Message => ({ id, role: "user", text, ts: id });
const bot = (id: number, text: string): Message => ({ id, role: "assistant", text, provider: "claude", ts: id });

describe("history sent with a message", () => {
  it("holds the 20 latest text turns before the new one, never the welcome, wizards, errors or blanks", () => {
    const earlier: Message[] = [{ id: 1, role: "assistant", welcome: true, provider: "claude", ts: 1 }];
    for (let i = 0; i < 30; i++) earlier.push(i % 2 ? bot(10 + i, `a${i}`) : user(10 + i, `u${i}`));
    earlier.splice(20, 0, { id: 500, role: "system", text: "boom", error: true, ts: 500 });
    earlier.splice(25, 0, { id: 501, role: "assistant", wizard: "arb", ts: 501 });
    earlier.splice(26, 0, bot(502, "   "));
    const sent = historyFor([...earlier, user(999, "now")]);
    expect(sent).toHaveLength(20);
    expect(sent[0]).toEqual({ role: "user", content: "u10" });
    expect(sent[19]).toEqual({ role: "assistant", content: "a29" });
    expect(sent.some((t) => t.content === "now" || t.content === "boom" || t.content.trim() === "")).toBe(false);
  });

  it("a retry sends the turns before the last user message", () => {
    const ms = [user(1, "one"), bot(2, "two"), user(3, "three"), { id: 4, role: "system", text: "x", error: true, ts: 4 } as Message];
    const i = lastUserIndex(ms);
    expect(i).toBe(2);
    expect(historyBefore(ms, i)).toEqual([
      { role: "user", content: "one" },
      { role: "assistant", content: "two" },
    ]);
    expect(lastUserIndex([bot(1, "hi"), user(2, "  ")])).toBe(-1);
  });
});

describe("stored conversation", () => {
  it("keeps the last 100 messages and never a wizard", () => {
    const ms: Message[] = [];
    for (let i = 1; i <= 101; i++) ms.push(user(i, `m${i}`));
    ms.push({ id: 200, role: "assistant", wizard: "news", ts: 200 });
    const stored = storedConversation(ms);
    expect(stored).toHaveLength(100);
    expect(stored[0].text).toBe("m2");
    expect(stored.some((m) => m.wizard)).toBe(false);
  });

  it.each([
    ["not JSON", "{oops"],
    ["an object", '{"id":1}'],
    ["an empty array", "[]"],
    ["only wrong-shaped entries", '[1, "x", null, {"id":"a","role":"user","ts":1}, {"id":2,"role":"robot","ts":2,"text":"t"}, {"id":3,"role":"user","ts":3}]'],
  ])("%s starts afresh with the welcome alone", (_name, raw) => {
    const ms = loadConversation(raw, 42);
    expect(ms).toEqual([{ id: 1, role: "assistant", welcome: true, provider: "claude", ts: 42 }]);
  });

  it("drops wrong-shaped entries and keeps the good ones", () => {
    const raw = JSON.stringify([user(5, "hello"), { id: 6, role: "user", text: 7, ts: 6 }, { ...bot(7, "hi"), chartData: "x" }]);
    const ms = loadConversation(raw, 1);
    expect(ms.map((m) => m.id)).toEqual([5, 7]);
    expect(ms[1].chartData).toBeNull();
  });
});

describe("order confirmation", () => {
  it.each([
    ["Buy 0.1 BTC at $60,000. Shall I place it?", "Buy 0.1 BTC at $60,000."],
    ["Limit sell ready.\n\nshall i place it  ", "Limit sell ready."],
    ["SHALL I PLACE IT", ""],
  ])("%j shows without the question, with YES and CANCEL", (text, shown) => {
    const r = matchRoute({ ...bot(1, text), replyId: "r-1" });
    expect(r?.text).toBe(shown);
    expect(r?.buttons.map((b) => [b.label, b.send, b.confirm])).toEqual([
      ["YES", "Yes, place the order.", "r-1"],
      ["CANCEL", "No — cancel, do not place the order.", undefined],
    ]);
  });

  it.each([
    ["The rule is staged.\n\nShall I arm it?", "The rule is staged."],
    ["Close every perp at +1% ROI. shall i arm it", "Close every perp at +1% ROI."],
  ])("%j, the arming question, gets the same YES and CANCEL", (text, shown) => {
    const r = matchRoute({ ...bot(1, text), replyId: "r-9" });
    expect(r?.id).toBe("arm-confirm");
    expect(r?.text).toBe(shown);
    expect(r?.buttons.map((b) => [b.label, b.send, b.confirm])).toEqual([
      ["YES", "Yes, place the order.", "r-9"],
      ["CANCEL", "No — cancel, do not place the order.", undefined],
    ]);
  });

  it("never on the user's text or an error", () => {
    expect(matchRoute(user(1, "shall I place it?"))).toBeNull();
    expect(matchRoute({ id: 2, role: "assistant", text: "Shall I place it?", error: true, ts: 2 })).toBeNull();
    expect(matchRoute(bot(3, "Placed it."))).toBeNull();
  });
});

// YES is the user's consent, which the core accepts only with the id it
// issued with that reply, in this run: a proposal restored after a restart
// offers nothing to press.
describe("which proposals can be confirmed", () => {
  const proposal = "Buy 0.5 ETH at $3,000 on Kraken.\n\nShall I place it?";
  const reply = { text: proposal, provider: "openai", reply_id: "3f2a9c" };

  it.each([
    ["a reply received in this run", () => replyMessage(reply, "claude", 100), true],
    ["a reply without a core id", () => replyMessage({ text: proposal, provider: "openai" }, "claude", 100), false],
    ["a reply with an empty id", () => replyMessage({ ...reply, reply_id: "" }, "claude", 100), false],
    [
      "the same reply read back from storage after a restart",
      () => {
        const stored = JSON.stringify(storedConversation([replyMessage(reply, "claude", 100)]));
        forgetLiveReplies();
        return withLiveReplies(loadConversation(stored, 1))[0];
      },
      false,
    ],
    [
      "the same reply read back from storage in this run (back from Settings)",
      () => {
        const stored = JSON.stringify(storedConversation([replyMessage(reply, "claude", 200)]));
        return withLiveReplies(loadConversation(stored, 1))[0];
      },
      true,
    ],
    ["a stored entry that claims an id", () => loadConversation(JSON.stringify([{ ...bot(5, proposal), replyId: "x" }]), 1)[0], false],
    ["the shell's seeded message", () => bot(7, proposal), false],
  ])("%s: YES offered %s", (_, make, live) => {
    forgetLiveReplies();
    const m = make();
    const route = matchRoute(m);
    expect(route?.text).toBe("Buy 0.5 ETH at $3,000 on Kraken.");
    const yes = route?.buttons.find((b) => b.variant === "yes");
    expect(yes !== undefined).toBe(live);
    if (yes) expect(yes.confirm).toBe(m.replyId);
  });

  it("never stores the reply id", () => {
    forgetLiveReplies();
    const stored = storedConversation([user(1, "buy"), replyMessage(reply, "claude", 100)]);
    expect(JSON.stringify(stored)).not.toContain("3f2a9c");
    expect(stored[1]).toEqual({ id: 101, role: "assistant", text: proposal, provider: "openai", chartData: null, ts: 100 });
  });

  it.each([
    [undefined, undefined],
    ["", undefined],
    ["3f2a9c", "3f2a9c"],
  ])("a chat call with confirm %j sends confirm %j", (confirm, sent) => {
    const args = chatArgs({ provider: "claude", message: "Yes, place the order.", history: [], environment: "production", platform: "kraken", viewContext: null, confirm });
    expect(args.confirm).toBe(sent);
    expect("confirm" in args).toBe(sent !== undefined);
    expect(args).toMatchObject({ provider: "claude", message: "Yes, place the order.", platform: "kraken", viewContext: null });
  });
});

// The core writes a card for each action a YES allows; the page shows them
// as they came, keeps them for this run only, and offers YES under them.
describe("the core's cards", () => {
  const cards = [
    { tool: "place_order", heading: "This will place on OKX:", lines: ["BUY 0.01 btcusd at market"], orders: [] },
    { tool: "arm_rule", heading: "This will arm the rule:", lines: ["\"Dip\" (r1)", "Trigger: btcusd price below 50000"] },
  ];

  it("are read from the reply, shapeless ones dropped, and go with its buttons even without the question", () => {
    forgetLiveReplies();
    const m = replyMessage(
      { text: "Here you are.", provider: "claude", reply_id: "r-5", actions: [...cards, 7, { heading: 3 }, { heading: "H", lines: ["a", 2] }] },
      "claude",
      100,
    );
    expect(m.actions).toEqual([
      { tool: "place_order", heading: "This will place on OKX:", lines: ["BUY 0.01 btcusd at market"] },
      cards[1],
      { tool: "", heading: "H", lines: ["a"] },
    ]);
    const route = matchRoute(m);
    expect(route?.text).toBe("Here you are.");
    expect(route?.buttons.map((b) => b.confirm)).toEqual(["r-5", undefined]);
  });

  it("are never stored, and come back with the reply in this run only", () => {
    forgetLiveReplies();
    const m = replyMessage({ text: "Shall I place it?", provider: "claude", reply_id: "r-6", actions: cards }, "claude", 300);
    const stored = JSON.stringify(storedConversation([m]));
    expect(stored).not.toContain("This will place");
    expect(withLiveReplies(loadConversation(stored, 1))[0].actions?.length).toBe(2);
    forgetLiveReplies();
    expect(withLiveReplies(loadConversation(stored, 1))[0].actions).toBeUndefined();
  });

  it("without a core id they offer nothing", () => {
    forgetLiveReplies();
    const m = replyMessage({ text: "Done.", provider: "claude", actions: cards }, "claude", 400);
    expect(m.actions).toBeUndefined();
    expect(matchRoute(m)).toBeNull();
  });
});

describe("progress and charts", () => {
  it("labels the stages", () => {
    expect(progressLabel({ stage: "thinking" })).toBe("Thinking…");
    expect(progressLabel({ stage: "tool", tool: "get_price", label: "Checking the price…" })).toBe("Checking the price…");
    expect(progressLabel({ stage: "tool", tool: "x", label: "" })).toBe("Working…");
    expect(progressLabel(null)).toBe("Working…");
  });

  it("reads the reply's chart and its pending order", () => {
    expect(replyChart(null)).toBeNull();
    expect(replyChart({ timeframe: "1D" })).toBeNull();
    expect(
      replyChart({ pair: "btcusd", timeframe: "1D", label: "BTC", pending_order: { side: "buy", price: 60000, quantity: 0.1, currency_pair: "btcusd" } }),
    ).toEqual({ pair: "btcusd", timeframe: "1D", pendingOrder: { side: "buy", price: 60000, quantity: 0.1, currency_pair: "btcusd" } });
  });
});
