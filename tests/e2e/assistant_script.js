// Runs in the real window (HELIX_E2E_SCRIPT): the assistant column against
// the real core and its loopback provider, venue and chart-data fakes. A
// question gets its progress labels, its markdown answer and its chart; an
// order request gets its proposal, YES places it, and Reports → Open lists
// the order.
(() => {
  const e2e = window.__e2e;
  const { helix, report, snapshot, finish } = e2e;
  const until = (what, test, ms = 60000) => e2e.until(what, test, ms);
  const errors = [];
  window.addEventListener("error", (e) => errors.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => errors.push(String(e.reason)));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

  // Every label the busy row showed and every "chat-progress" event, since
  // the last turn began.
  let labels = [];
  let events = [];
  const watchLabels = () =>
    new MutationObserver(() => {
      const t = document.querySelector(".chat-busy .chat-progress")?.textContent;
      if (t && labels[labels.length - 1] !== t) labels.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });

  const replies = () => [...document.querySelectorAll(".chat-msg-assistant[data-id]")];
  // Types into the column's input the way a user does and sends it; waits
  // for the reply.
  const ask = async (text) => {
    const input = await until("the chat input", () => {
      const i = document.querySelector(".chat-input");
      return i && !i.disabled ? i : null;
    });
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    const before = replies().length;
    labels = [];
    events = [];
    (await until("the send button", () => document.querySelector(".chat-send:not([disabled])"))).click();
    return waitReply(before);
  };
  const waitReply = async (before) => {
    await until("the reply", () => replies().length > before && !document.querySelector(".chat-busy"), 90000);
    const error = document.querySelector(".chat-msg-error");
    if (error) throw new Error(`the chat failed: ${error.textContent}`);
    return replies()[replies().length - 1];
  };
  const texts = (root, sel) => [...root.querySelectorAll(sel)].map((e) => e.textContent);
  // The core's cards under a reply: what its YES would do.
  const cardsOf = (msg) =>
    [...msg.querySelectorAll(".chat-action")].map((a) => ({
      tool: a.dataset.tool,
      heading: a.querySelector(".chat-action-head")?.textContent ?? null,
      lines: texts(a, "li"),
    }));
  // The chart under a reply, once its candles are drawn.
  const chartOf = async (msg) => {
    const chart = await until("the inline chart", () => msg.querySelector(".chat-chart .smart-chart"));
    await until("the chart's candles", () => chart.querySelector(".smart-chart-last"));
    chart.scrollIntoView({ block: "end" });
    await frames();
    const painted = [...chart.querySelectorAll("canvas")].reduce((sum, c) => {
      if (!c.width || !c.height) return sum;
      const data = c.getContext("2d")?.getImageData(0, 0, c.width, c.height).data ?? [];
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) n++;
      return sum + n;
    }, 0);
    return {
      label: chart.querySelector(".smart-chart-label")?.textContent ?? null,
      last: chart.querySelector(".smart-chart-last")?.textContent ?? null,
      note: chart.querySelector(".chart-note")?.textContent ?? null,
      painted,
    };
  };

  const run = async () => {
    helix.listen("chat-progress", (e) => events.push(e.payload));
    await until("the interface", () => document.querySelector(".app[data-ready]"));
    watchLabels();

    // 1. A question: a tool round, then the markdown answer with its chart.
    const answer = await ask("How is BTC doing on Binance?");
    const md = answer.querySelector(".chat-md");
    const chart = await chartOf(answer);
    await report({
      step: "answer",
      labels,
      events,
      reply: {
        meta: answer.querySelector(".chat-msg-meta")?.textContent ?? null,
        heading: md.querySelector(".md-h")?.textContent ?? null,
        strong: texts(md, "strong"),
        em: texts(md, "em"),
        cells: [...md.querySelectorAll("tr")].map((tr) => texts(tr, "th, td")),
        items: texts(md, "li"),
        text: md.textContent,
      },
      chart,
      errors,
    });
    await snapshot("answer");

    // 2. An order: proposed with its order line, placed only on YES.
    const proposal = await ask("Buy 0.002 BTC at $64,000 on Binance.");
    const proposalChart = await chartOf(proposal);
    const yes = await until("the YES button", () => [...proposal.querySelectorAll(".chat-route-btn")].find((b) => b.textContent === "YES"));
    const openBefore = await helix.invoke("aggregated_orders", { status: "open" });
    await report({
      step: "proposal",
      text: proposal.querySelector(".chat-md")?.textContent ?? null,
      buttons: texts(proposal, ".chat-route-btn"),
      cards: cardsOf(proposal),
      chart: proposalChart,
      placedBeforeYes: openBefore,
    });
    const before = replies().length;
    labels = [];
    events = [];
    yes.click();
    const placed = await waitReply(before);
    await report({ step: "placed", text: placed.querySelector(".chat-md")?.textContent ?? null, labels, events });

    // 3. Reports → Open lists it.
    [...document.querySelectorAll(".nav-item")].find((b) => b.textContent.includes("Reports")).click();
    const tab = await until("the Open tab", () => [...document.querySelectorAll(".reports-tab")].find((b) => b.textContent.startsWith("Open Orders")));
    tab.click();
    const rows = await until("the open order", () => {
      const r = document.querySelectorAll(".screen-reports .orders-table tbody tr");
      return r.length ? r : null;
    });
    await frames();
    await report({
      step: "reports",
      subtitle: document.querySelector(".screen-reports .screen-subtitle")?.textContent ?? null,
      tab: tab.textContent,
      head: texts(document, ".screen-reports .orders-table thead th"),
      rows: [...rows].map((tr) => texts(tr, "td")),
      errors,
    });
    await snapshot("reports");
    // The placement is in the session's activity log too.
    [...document.querySelectorAll(".reports-tab")].find((b) => b.textContent.startsWith("Activity")).click();
    const entries = await until("the activity entry", () => {
      const e = document.querySelectorAll(".screen-reports .activity-list > *");
      return e.length ? e : null;
    });
    // A picture's name never leaves the snapshot folder.
    const refused = [];
    for (const name of ["../answer", "a/b", "", "Answer"]) {
      try {
        await helix.invoke("e2e_snapshot", { name });
        refused.push(null);
      } catch (e) {
        refused.push(String(e));
      }
    }
    await report({ step: "refused-names", refused });
    await report({ step: "activity", entries: [...entries].map((e) => [e.querySelector(".notif-title")?.textContent ?? null, e.querySelector(".notif-body")?.textContent ?? null]) });

    // 4. A sequence, a cancel and a staged rule in one proposal: each is
    // shown as the core wrote it; CANCEL lets none of them through.
    const several = await ask("Buy BTC and sell ETH on Binance, cancel order 28, and stage a dip buyer.");
    await report({ step: "cards", cards: cardsOf(several), buttons: texts(several, ".chat-route-btn") });
    const beforeCancel = replies().length;
    (await until("the CANCEL button", () => [...several.querySelectorAll(".chat-route-btn")].find((b) => b.textContent === "CANCEL"))).click();
    await waitReply(beforeCancel);

    // 5. The model asks in words first: the call it makes after YES comes
    // back as the core's card with its own YES, not as an order.
    const asked = await ask("Sell 0.001 BTC at $70,000 on Binance.");
    const askedCards = cardsOf(asked);
    const beforeYes = replies().length;
    (await until("the YES button", () => [...asked.querySelectorAll(".chat-route-btn")].find((b) => b.textContent === "YES"))).click();
    const card = await waitReply(beforeYes);
    await report({
      step: "ask-first",
      askedCards,
      text: card.querySelector(".chat-md")?.textContent ?? null,
      cards: cardsOf(card),
      buttons: texts(card, ".chat-route-btn"),
      open: await helix.invoke("aggregated_orders", { status: "open" }),
    });
    await snapshot("cards");
  };
  finish(run);
})();
