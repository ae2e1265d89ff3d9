// How each acting tool call is confirmed: the key its proposal is pinned by,
// read from the call with the same reader the tool places it with (so what
// the user confirmed is what the venue receives), and the card the user is
// shown, written here from the call itself and never by the model. Also
// the proposals the usual confirmation flows set out before asking (a rule
// staged for arming, a rebalance previewed, a limit order drawn on the
// chart).
#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "ai/consent.hpp"
#include "ai/router.hpp"
#include "ai/tool_kinds.hpp"
#include "ai/tool_support.hpp"
#include "ai/tools.hpp"
#include "commands/broker.hpp"
#include "platform/json_write.hpp"
#include "platform/text.hpp"
#include "watcher/indicator.hpp"
#include "watcher/store.hpp"
#include "watcher/types.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::ai::tools {

using nlohmann::json;

namespace {

using platform::json::plain_number;

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The venue a call means, as the venue tools resolve it.
Task<std::string> venue_of(const json& input, const ToolContext& context) {
  // A platform named in the call wins over the turn's focus, and the focus wins over the default.
  // The name is passed on as the call spelled it. An empty result means that no venue was found,
  // which callers have to allow for.
  if (auto named = args::text(input, "platform")) co_return *named;
  if (context.focus_platform) co_return *context.focus_platform;
  // The lambda takes its own copy of the enabled platforms, so the blocking job does not depend on
  // the context.
  auto pick = [enabled = context.enabled_platforms] { return default_venue(enabled); };
  const auto chosen = co_await platform::runtime::run_blocking(std::move(pick));
  co_return chosen ? std::string(helix::platform::as_str(*chosen)) : std::string();
}

std::string venue_name(const std::string& venue) {
  return venue.empty() ? std::string("no venue") : std::string(router::platform_label(venue));
}

// ------------------------------------------------------------ orders

// The order as the venue tools read it (defaults applied: no order_type is
// a market order), or nothing when they would refuse it unsent.
std::optional<broker::OrderParams> readable_order(const json& value) {
  // An order can fail in two ways: the reader throws, or the check of its numbers refuses it. Both
  // end as nothing, so no key is made and the gate lets the tool answer with its own error.
  try {
    auto params = broker::read_order_params(value);
    if (commands::broker::order_numbers_refusal(params)) return std::nullopt;
    return params;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One order as it will leave: side, pair (normalised, so "BTC-USD" and
// "btcusd" are the same market), quantity, type and price.
json order_key(const broker::OrderParams& p) {
  // Only these five fields pin an order, so an extra member in the model's input does not change
  // the key. The price is present even when there is none, as null, so a market order with a price
  // and one without have different keys.
  return json{{"side", p.side},
              {"pair", normalize_asset(p.currency_pair)},
              {"quantity", p.quantity},
              {"type", p.order_type},
              {"price", p.price ? json(*p.price) : json(nullptr)}};
}

// Unlike the key, this record keeps the pair as the call spelled it: it is shown on the card and
// not compared.
json order_record(const broker::OrderParams& p) {
  return json{{"side", p.side},
              {"pair", p.currency_pair},
              {"order_type", p.order_type},
              {"quantity", p.quantity},
              {"price", p.price ? json(*p.price) : json(nullptr)}};
}

// The venues read the order type in any case: "MARKET" trades at the market.
bool at_market(const broker::OrderParams& p) { return platform::text::iequals(p.order_type, "market"); }

// "BUY 0.01 btcusd at market", "SELL 2 ETH-USD, limit at 3100".
std::string order_line(const broker::OrderParams& p) {
  std::string line = fmt::format("{} {} {}", ws::unicode_upper(p.side), plain_number(p.quantity), p.currency_pair);
  if (at_market(p)) {
    line += " at market";
    // The price is shown even though the order trades at the market, because the key pins it too
    // and the user should see all they agree to.
    if (p.price) line += fmt::format(" (with price {})", plain_number(*p.price));
  } else if (p.price) {
    line += fmt::format(", {} at {}", p.order_type, plain_number(*p.price));
  } else {
    line += fmt::format(", {} order without a price", p.order_type);
  }
  return line;
}

// The key joins the venue and the order, so a YES given for one venue does not cover the same
// order on another. The order is read first, which spares the venue lookup when there is nothing
// to confirm.
Task<std::optional<json>> place_order_key(const json& input, const ToolContext& context) {
  const auto params = readable_order(input);
  if (!params) co_return std::nullopt;
  std::string venue = co_await venue_of(input, context);
  co_return json{{"venue", std::move(venue)}, {"order", order_key(*params)}};
}

// Resolves the venue and reads the order just as the key does, so both describe the same call. An
// unreadable order would leave the lines empty, but proposal_of is reached only once a key exists.
Task<json> place_order_card(const json& input, const ToolContext& context) {
  const std::string venue = co_await venue_of(input, context);
  const auto params = readable_order(input);
  json lines = json::array();
  json orders = json::array();
  if (params) {
    lines.push_back(order_line(*params));
    orders.push_back(order_record(*params));
  }
  co_return json{{"tool", "place_order"},
                 {"heading", fmt::format("This will place on {}:", venue_name(venue))},
                 {"venue", venue},
                 {"lines", std::move(lines)},
                 {"orders", std::move(orders)}};
}

bool place_order_at_market(const json& input) {
  const auto params = readable_order(input);
  return params && at_market(*params);
}

// Keeps one entry for each line, in the order of the call. A valid line followed by an invalid one
// gives an object and then null, so moving, adding or dropping a line changes the key. An empty
// list, or one with invalid lines only, gives no key.
Task<std::optional<json>> sequence_key(const json& input, const ToolContext& context) {
  const json* list = args::array(input, "orders");
  if (list == nullptr) co_return std::nullopt;
  json orders = json::array();
  bool any = false;
  for (const json& order : *list) {
    const auto params = readable_order(order);
    orders.push_back(params ? order_key(*params) : json(nullptr));
    any = any || params.has_value();
  }
  // Nothing in it would be sent: the tool answers its own refusals.
  if (!any) co_return std::nullopt;
  std::string venue = co_await venue_of(input, context);
  co_return json{{"venue", std::move(venue)}, {"orders", std::move(orders)}};
}

Task<json> sequence_card(const json& input, const ToolContext& context) {
  const std::string venue = co_await venue_of(input, context);
  json lines = json::array();
  json orders = json::array();
  if (const json* list = args::array(input, "orders")) {
    // Counts the invalid lines too, so the numbers on the card match the positions in the call.
    // Together with the null pushed for such a line, this keeps lines and orders the same length.
    std::size_t n = 0;
    for (const json& order : *list) {
      ++n;
      if (const auto params = readable_order(order)) {
        lines.push_back(fmt::format("{}. {}", n, order_line(*params)));
        orders.push_back(order_record(*params));
      } else {
        lines.push_back(fmt::format("{}. not a valid order: it will not be placed", n));
        orders.push_back(nullptr);
      }
    }
  }
  co_return json{{"tool", "place_order_sequence"},
                 {"heading", fmt::format("This will place on {}, one after another:", venue_name(venue))},
                 {"venue", venue},
                 {"lines", std::move(lines)},
                 {"orders", std::move(orders)}};
}

// One line at the market is enough to give the whole sequence an expiry, since the user confirms
// it as a unit.
bool sequence_at_market(const json& input) {
  const json* list = args::array(input, "orders");
  if (list == nullptr) return false;
  return std::any_of(list->begin(), list->end(), [](const json& order) {
    const auto params = readable_order(order);
    return params && at_market(*params);
  });
}

// ------------------------------------------------------------ cancel

std::optional<std::string> cancel_id(const json& input) {
  auto id = args::text(input, "order_id");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

// Only the venue and the id are pinned. The order's pair is left out, because it comes from the
// venue's listing and would make the key depend on whether that listing succeeds.
Task<std::optional<json>> cancel_key(const json& input, const ToolContext& context) {
  const auto id = cancel_id(input);
  if (!id) co_return std::nullopt;
  std::string venue = co_await venue_of(input, context);
  co_return json{{"venue", std::move(venue)}, {"order_id", *id}};
}

// The pair of an open order, as the venue lists it; nothing when the venue
// does not list it open (or cannot be asked).
Task<std::optional<std::string>> open_order_pair(const json& input, const ToolContext& context, const std::string& id) {
  // Builds an adapter for this lookup alone: the card is made before the dispatcher builds the one
  // that the call itself runs with.
  VenueAdapter venue = co_await build_adapter(context, input);
  if (!venue) co_return std::nullopt;
  std::vector<broker::Order> open;
  try {
    // The pair is only extra information on the card, so a venue that fails to answer must not
    // stop the proposal.
    open = co_await venue.adapter->get_orders("open");
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  // An order carries two ids, and the call may give either of them.
  for (const auto& order : open)
    if (order.id == id || order.order_id == id) co_return order.currency_pair;
  co_return std::nullopt;
}

// The card asks the venue which pair the order trades, so that the user can recognise more than a
// bare id.
Task<json> cancel_card(const json& input, const ToolContext& context) {
  const std::string venue = co_await venue_of(input, context);
  const std::string id = cancel_id(input).value_or("");
  const auto pair = co_await open_order_pair(input, context, id);
  const std::string line = pair ? fmt::format("order {} ({})", id, *pair)
                                : fmt::format("order {} (not among the venue's open orders)", id);
  co_return json{{"tool", "cancel_order"},
                 {"heading", fmt::format("This will cancel on {}:", venue_name(venue))},
                 {"venue", venue},
                 {"lines", json::array({line})},
                 {"order_id", id},
                 {"pair", text_or_null(pair)}};
}

// Used for cancelling and arming. With this answer proposal_of sets no expiry, so those proposals
// do not go stale as the price moves.
bool never_at_market(const json&) { return false; }

// ------------------------------------------------------------ arming

std::string in_words(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// Returns a copy of the rule, so the caller does not depend on the shared list afterwards. A store
// that cannot be read gives the same answer as an unknown id.
std::optional<watcher::types::Rule> stored_rule(const std::string& id) {
  try {
    const auto rules = watcher::store::load_shared();
    for (const auto& r : *rules)
      if (r.id == id) return r;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Blanks around the id are cut before it is used, so an id with a trailing space gives the same
// key as one without. An id of blanks alone counts as none.
std::optional<std::string> arm_id(const json& input) {
  std::string id(platform::text::trim(args::text(input, "rule_id").value_or("")));
  if (id.empty()) return std::nullopt;
  return id;
}

// The store is read in a blocking job, and the id is moved into the lambda so that the job owns
// what it searches for.
Task<std::optional<watcher::types::Rule>> read_rule(std::string id) {
  auto read = [id = std::move(id)] { return stored_rule(id); };
  co_return co_await platform::runtime::run_blocking(std::move(read));
}

// The rule as stored, save its on/off switch: arming is allowed only for
// the rule as it stood when it was shown.
Task<std::optional<json>> arm_key(const json& input, const ToolContext&) {
  const auto id = arm_id(input);
  if (!id) co_return std::nullopt;
  const auto rule = co_await read_rule(*id);
  // For an unknown rule this stays null and a key is still made. Arming an id that does not exist
  // therefore also has to pass the consent gate, and a rule stored under that id later changes the
  // key.
  json content = nullptr;
  if (rule) content = watcher::store::shown_form(*rule);
  co_return json{{"rule_id", *id}, {"rule", std::move(content)}};
}

// Any mode other than "fixed" is shown by its budget: 50, the asset USD and a mode spelled a_b
// read "50 USD (a b)". Without a mode, or with "fixed", the plain quantity is shown.
std::string size_text(const watcher::types::Action& a) {
  if (a.quantity_mode && *a.quantity_mode != "fixed") {
    const std::string budget = a.budget_value ? plain_number(*a.budget_value) : std::string("?");
    return fmt::format("{}{} ({})", budget, a.budget_asset ? " " + *a.budget_asset : std::string(),
                       in_words(*a.quantity_mode));
  }
  return a.quantity ? plain_number(*a.quantity) : std::string("(no quantity)");
}

// Missing parts appear as placeholders such as "?" or "(no pair)", so an incomplete action still
// gets its line on the card. An order without a type is described as a market order, and an
// unknown action type is shown by its own name with blanks for underscores.
std::string action_text(const watcher::types::Action& a) {
  if (a.type == "place_order") {
    std::string line = fmt::format("{} {} {}", ws::unicode_upper(a.side.value_or("?")), size_text(a),
                                   a.currency_pair.value_or("(no pair)"));
    const std::string type = a.order_type.value_or("market");
    if (type == "market")
      line += " at market";
    else
      line += fmt::format(", {} at {}", type, a.price ? plain_number(*a.price) : std::string("(no price)"));
    return line;
  }
  if (a.type == "rebalance") return fmt::format("rebalance to the template {}", a.template_id.value_or("(none)"));
  if (a.type == "close_positions") return "close every open perp position";
  return in_words(a.type);
}

// Describes the first part that is set, in the order trigger, schedule, spread, event, return on
// margin. If a rule had two of them, only the earlier one would reach the card. With none set, the
// rule's type is shown.
std::string trigger_text(const watcher::types::Rule& r) {
  if (r.trigger) {
    const auto& t = *r.trigger;
    // Indicator and trend line are tested before the plain comparison, because both of them also
    // use the condition and would otherwise be worded as a bare price level.
    if (t.indicator) return fmt::format("{}: {}", t.asset, watcher::indicator::describe(*t.indicator, t.condition, t.value));
    if (t.line) return fmt::format("{} {} its trend line", t.asset, in_words(t.condition));
    // A percent sign follows the value for the change conditions only: the asset BTC, the
    // condition change_pct and the value 5 read "BTC change pct 5%".
    const bool percent = t.condition.starts_with("change_pct");
    return fmt::format("{} {} {}{}", t.asset, in_words(t.condition), plain_number(t.value), percent ? "%" : "");
  }
  if (r.schedule) return fmt::format("{} ({})", r.schedule->description, r.schedule->cron);
  if (r.spread) {
    const auto& s = *r.spread;
    // The text grows from left to right, with each optional part added only when it is set: the
    // second pair, the second platform, then the value after the condition.
    std::string text = s.pair;
    if (s.pair_b) text += " vs " + *s.pair_b;
    if (s.platform_b) text += " on " + std::string(router::platform_label(*s.platform_b));
    text += " " + in_words(s.condition);
    if (s.condition_value) text += " " + plain_number(*s.condition_value) + "%";
    return text;
  }
  if (r.event) return fmt::format("{}: {}", r.event->name, r.event->condition_value);
  if (r.pnl_trigger)
    return fmt::format("open perp return on margin {} {}%", in_words(r.pnl_trigger->condition),
                       plain_number(r.pnl_trigger->value));
  return in_words(r.type);
}

// Shows the stored rule and not the model's account of it. The input supplies the id alone, so
// whatever the user reads here about trigger, size or venue comes from the store.
Task<json> arm_card(const json& input, const ToolContext&) {
  const std::string id = arm_id(input).value_or("");
  const auto rule = co_await read_rule(id);
  json lines = json::array();
  if (!rule) {
    lines.push_back(fmt::format("rule {}: no such rule", id));
    co_return json{{"tool", "arm_rule"}, {"heading", "This will arm the rule:"}, {"rule_id", id}, {"lines", lines}};
  }
  const auto& r = *rule;
  lines.push_back(fmt::format("\"{}\" ({})", r.name, r.id));
  lines.push_back("Trigger: " + trigger_text(r));
  if (r.price_guard)
    lines.push_back(fmt::format("Only while: {} {} {}", r.price_guard->asset, in_words(r.price_guard->condition),
                                plain_number(r.price_guard->value)));
  if (r.action) lines.push_back("Action: " + action_text(*r.action));
  if (r.orders)
    for (const auto& leg : *r.orders) lines.push_back("Order: " + action_text(leg));
  // The rule's own platform goes first, and the action's is used only when the rule names none.
  std::optional<std::string> venue = r.platform;
  if (!venue && r.action) venue = r.action->platform;
  lines.push_back("Venue: " + (venue ? std::string(router::platform_label(*venue)) : std::string("not set")));
  lines.push_back(r.one_shot ? "One-shot: fires once, then stops" : "Repeating: fires every time its conditions are met");
  co_return json{{"tool", "arm_rule"}, {"heading", "This will arm the rule:"}, {"rule_id", id}, {"lines", lines}};
}

// ------------------------------------------------------------ rebalance

struct RebalanceCall {
  // Stays empty when the call names no template, in which case no key is made.
  std::optional<portfolio::types::AllocationTemplate> tmpl;
  bool wallet = false;
  std::optional<std::vector<std::string>> platforms;  // sorted
  portfolio::types::ExecStrategy strategy = portfolio::types::ExecStrategy::Market;
};

// The strategy as the rebalancer reads it: "limit" in any case, else market.
portfolio::types::ExecStrategy strategy_of(const json& input) {
  return portfolio::types::strategy_from_opt(args::text(input, "strategy"));
}

// Key and card both go through this reader, so a default or a spelling cannot be taken one way for
// the comparison and another way for the display.
Task<RebalanceCall> read_rebalance(const json& input, const ToolContext& context) {
  RebalanceCall call;
  call.wallet = wallet_target(input);
  if (auto list = parse_platforms(input)) {
    // Sorting makes the model's order irrelevant: the platforms b, a and the platforms a, b give
    // the same key.
    std::sort(list->begin(), list->end());
    call.platforms = std::move(*list);
  }
  call.strategy = strategy_of(input);
  const std::string text(platform::text::trim(args::text(input, "template").value_or("")));
  if (!text.empty()) {
    // The context is captured by reference, which holds because this coroutine waits for the job
    // and the context outlives the call. The text is copied.
    auto find = [&context, text] { return resolve_template(context, text); };
    call.tmpl = co_await platform::runtime::run_blocking(std::move(find));
  }
  co_return call;
}

Task<std::optional<json>> rebalance_key(const json& input, const ToolContext& context) {
  const auto call = co_await read_rebalance(input, context);
  // No template chosen: the tool lists the templates and starts nothing.
  if (!call.tmpl) co_return std::nullopt;
  // The template as stored when shown: a change to its targets since then
  // refuses the YES.
  json targets = json::array();
  // Symbol, weight and type are pinned in stored order, so reordering the assets counts as a
  // change as well. The template's name is not part of the key, so renaming it alone keeps the key
  // the same.
  for (const auto& asset : call.tmpl->assets)
    targets.push_back(json{{"symbol", asset.symbol}, {"weight", asset.target_weight}, {"type", asset.asset_type}});
  json key{{"template", call.tmpl->id}, {"targets", std::move(targets)}, {"target", call.wallet ? "wallet" : "exchanges"}};
  // For the wallet neither platforms nor strategy is pinned. The card does not show them there
  // either, so a repeated call that differs only in these still has the same key.
  if (!call.wallet) {
    // Null means that the call gave no list, which the card words as every eligible account. A
    // list that is given but empty stays an empty array and is a different key.
    key["platforms"] = call.platforms ? json(*call.platforms) : json(nullptr);
    key["strategy"] = std::string(portfolio::types::strategy_text(call.strategy));
  }
  co_return key;
}

Task<json> rebalance_card(const json& input, const ToolContext& context) {
  const auto call = co_await read_rebalance(input, context);
  const std::string name = call.tmpl ? call.tmpl->name : std::string("(no template)");
  json lines = json::array();
  if (call.wallet) {
    lines.push_back("Accounts: the connected wallet (you approve each swap in your wallet)");
  } else {
    // Without a list this wording stands. A list replaces it with the platforms' labels, joined by
    // commas, and an empty list is shown as "none", so it cannot be mistaken for all accounts.
    std::string accounts = "every eligible exchange account";
    if (call.platforms) {
      accounts.clear();
      for (const auto& p : *call.platforms) accounts += (accounts.empty() ? "" : ", ") + std::string(router::platform_label(p));
      if (accounts.empty()) accounts = "none";
    }
    lines.push_back("Accounts: " + accounts);
    lines.push_back(call.strategy == portfolio::types::ExecStrategy::Market ? "Orders: at market" : "Orders: limit orders");
  }
  co_return json{{"tool", "rebalance_portfolio"},
                 {"heading", fmt::format("This will rebalance to the template \"{}\":", name)},
                 {"template", call.tmpl ? json(call.tmpl->id) : json(nullptr)},
                 {"lines", std::move(lines)}};
}

// Only a rebalance on exchanges can trade at the market here. For the wallet the user approves
// each swap separately, so its proposal gets no expiry.
bool rebalance_at_market(const json& input) {
  return !wallet_target(input) && strategy_of(input) == portfolio::types::ExecStrategy::Market;
}

// Guarantees a row whose confirmation is set, so propose_call can use it without a check. A wrong
// name throws, and execute_tool turns that into the call's error.
const ToolRow& row_of(std::string_view name) {
  const ToolRow* row = find_tool(name);
  if (row == nullptr || row->confirmation == nullptr) throw std::logic_error(fmt::format("{} is not an acting tool", name));
  return *row;
}

// Sets out what `input` would do for `tool`, when it would do anything.
Task<void> propose_call(std::string_view tool, const json& input, const ToolContext& context, bool drawn = false) {
  const ToolRow& row = row_of(tool);
  auto key = co_await row.confirmation->key(input, context);
  // No key means that the tool would refuse this call by itself, so there is nothing to put before
  // the user.
  if (!key) co_return;
  consent::Proposal proposal = co_await proposal_of(row, input, std::move(*key), context);
  proposal.drawn = drawn;
  // The consent pointer is not checked here: propose_from_result returns early when it is null,
  // and a new caller has to do the same.
  context.consent->propose(std::move(proposal));
}

}  // namespace

// Each entry gives key, card and market test in the order of the struct's fields. The tool table
// stores only the addresses of these objects, so it does not matter which file's globals are set
// up first.
const Confirmation kPlaceOrderConfirmation{&place_order_key, &place_order_card, &place_order_at_market};
const Confirmation kSequenceConfirmation{&sequence_key, &sequence_card, &sequence_at_market};
const Confirmation kCancelConfirmation{&cancel_key, &cancel_card, &never_at_market};
const Confirmation kArmConfirmation{&arm_key, &arm_card, &never_at_market};
const Confirmation kRebalanceConfirmation{&rebalance_key, &rebalance_card, &rebalance_at_market};

// Joins a key made by the caller with the card for the same input. Both the consent gate and
// propose_call build their proposals here, so the expiry rule is the same for a refused call and
// for a proposal drawn from a result.
Task<consent::Proposal> proposal_of(const ToolRow& row, const json& input, json key, const ToolContext& context) {
  consent::Proposal proposal{std::string(row.name), {std::move(key)}};
  proposal.card = co_await row.confirmation->card(input, context);
  // The clock is read after the card is finished, so the time spent on resolving the venue is not
  // taken from the time the user has to answer.
  if (row.confirmation->at_market(input)) proposal.expires_ms = consent::now_ms() + consent::kMarketProposalMs;
  co_return proposal;
}

// Called after every known tool has run, whatever its kind. An error proposes nothing, and a
// result that matches none of the three cases below leaves the consent state as it was.
Task<void> propose_from_result(const ToolRow& row, const json& input, const json& result, const ToolContext& context) {
  if (!context.consent || is_error(result) || !result.is_object()) co_return;
  // A rule a saving tool staged: the user's YES arms that rule as it is
  // stored now. Only the rule tools' own answers stage anything.
  if (row.kind == Kind::saves_rule) {
    // A missing member compares unequal to true as well, so both an absent and a false pending_arm
    // end here.
    if (args::boolean(result, "pending_arm") != true) co_return;
    const auto id = args::text(result, "rule_id");
    if (!id) co_return;
    // Written in the form of the model's own later arm_rule call, so that both give the same key
    // as long as the stored rule is unchanged.
    json call = json::object();
    call["rule_id"] = *id;
    co_await propose_call("arm_rule", call, context);
    co_return;
  }
  // A previewed rebalance: the user's YES starts it.
  if (row.name == "preview_rebalance") {
    const auto id = args::text(result, "template_id");
    if (!id) co_return;
    // The preview's input is the base, which carries target and platforms over. The template is
    // then replaced by the id from the result, so the proposal follows the template that was
    // previewed even when the user gave a name.
    json call = input.is_object() ? input : json::object();
    call["template"] = *id;
    co_await propose_call("rebalance_portfolio", call, context);
    co_return;
  }
  // A limit order drawn on the chart: the user's YES places that order on
  // the turn's venue.
  if (row.name == "show_chart") {
    const json* pending = args::object(result, "pending_order");
    if (pending == nullptr) co_return;
    json order = *pending;
    // The chart's result holds no order type, and an order without one is read as a market order.
    // Setting the type keeps a drawn limit order from being proposed at the market.
    order["order_type"] = "limit";
    const json no_platform = json::object();
    // The drawn order names no platform, so an empty input is passed and the venue comes from the
    // focus or the default. Writing it into the order pins it for the key and the card alike.
    const std::string venue = co_await venue_of(no_platform, context);
    if (!venue.empty()) order["platform"] = venue;
    co_await propose_call("place_order", order, context, true);
  }
}

// The text speaks to the model, not the user. It asks for the same arguments again because the key
// is made anew from the repeated call, and a changed quantity or venue would not match.
std::string unconfirmed_message(std::string_view name) {
  return fmt::format(
      "{0} was not run: the user has not confirmed it. Tell the user exactly what it will do and end your reply with "
      "the question \"Shall I place it?\"; call {0} again with the same arguments only after they confirm.",
      name);
}

// The two minutes are written out here and not taken from kMarketProposalMs, so a change to that
// constant needs a change to this text.
std::string expired_message(std::string_view name) {
  return fmt::format(
      "{0} was not run: the user confirmed this market order more than two minutes after it was shown, and the price "
      "may have moved. The user has been shown it again and asked to confirm once more.",
      name);
}

}  // namespace zavro::ai::tools
