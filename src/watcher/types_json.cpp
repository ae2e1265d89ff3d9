// The field tables of the rule records: key order, field class and, for the
// three swap fields written as null, how an absent value is written.

#include "watcher/json_rules.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::json_rules {

using namespace zavro::watcher::types;

// The specialisations go from inner to outer record: this one precedes Action, and Action precedes
// Rule. C++ requires an explicit specialisation to be declared before any use that would
// instantiate the general template, so a new nested record belongs above the record that holds it.
template <>
struct Record<WalletSwapSpec> {
  static const RecordDef<WalletSwapSpec>& def() {
    using R = WalletSwapSpec;
    // The table is a function-local static: it is built on the first call, with thread-safe
    // initialisation, and lives until the program ends, so the returned reference stays valid. The
    // other records follow the same pattern.
    static const RecordDef<R> d{
        "WalletSwapSpec",
        {required("chain_id", &R::chain_id),
         optional("token_in", &R::token_in, WhenAbsent::write_null),
         optional("token_out", &R::token_out, WhenAbsent::write_null),
         optional("symbol_in", &R::symbol_in), optional("symbol_out", &R::symbol_out),
         required("amount", &R::amount), required("slippage_bps", &R::slippage_bps),
         optional("venue", &R::venue, WhenAbsent::write_null),
         defaulted("approval_minutes", &R::approval_minutes)}};
    return d;
  }
};

template <>
struct Record<Action> {
  static const RecordDef<Action>& def() {
    using R = Action;
    // Only `type` is required, since the fields an action needs depend on its type; order_fault
    // judges that when the rule is written.
    static const RecordDef<R> d{
        "Action",
        {required("type", &R::type), optional("side", &R::side),
         optional("currency_pair", &R::currency_pair), optional("order_type", &R::order_type),
         optional("quantity", &R::quantity), optional("price", &R::price),
         optional("quantity_mode", &R::quantity_mode),
         optional("budget_value", &R::budget_value), optional("budget_asset", &R::budget_asset),
         optional("platform", &R::platform), optional("template_id", &R::template_id),
         optional("wallet_swap", &R::wallet_swap)}};
    return d;
  }
};

template <>
struct Record<LinePoint> {
  static const RecordDef<LinePoint>& def() {
    using R = LinePoint;
    // `time` is in seconds, which line_projection relies on: it subtracts this value from its own
    // unix_seconds without converting.
    static const RecordDef<R> d{"LinePoint",
                                {required("time", &R::time), required("price", &R::price)}};
    return d;
  }
};

template <>
struct Record<TrendLine> {
  static const RecordDef<TrendLine>& def() {
    using R = TrendLine;
    // Both ends are required, as line_projection reads both points and has no case for a missing
    // one.
    static const RecordDef<R> d{"TrendLine", {required("from", &R::from), required("to", &R::to)}};
    return d;
  }
};

template <>
struct Record<IndicatorSpec> {
  static const RecordDef<IndicatorSpec>& def() {
    using R = IndicatorSpec;
    // The numeric settings are optional one by one, so a reader of the spec has to test each
    // before using it.
    static const RecordDef<R> d{
        "IndicatorSpec",
        {required("kind", &R::kind), required("interval", &R::interval),
         optional("period", &R::period), optional("slow_period", &R::slow_period),
         optional("signal_period", &R::signal_period), optional("std_dev", &R::std_dev),
         optional("band", &R::band)}};
    return d;
  }
};

template <>
struct Record<PriceTrigger> {
  static const RecordDef<PriceTrigger>& def() {
    using R = PriceTrigger;
    // `value` is required even when `line` is present, although write_fault does not judge it for
    // a fixed price condition with a line.
    static const RecordDef<R> d{
        "PriceTrigger",
        {required("asset", &R::asset), required("condition", &R::condition),
         required("value", &R::value), optional("baseline_price", &R::baseline_price),
         optional("baseline_set_at", &R::baseline_set_at), optional("line", &R::line),
         optional("indicator", &R::indicator)}};
    return d;
  }
};

template <>
struct Record<PriceGuard> {
  static const RecordDef<PriceGuard>& def() {
    using R = PriceGuard;
    // These are the first three keys of PriceTrigger, but write_fault accepts only "price_above"
    // and "price_below" as a guard's condition.
    static const RecordDef<R> d{"PriceGuard",
                                {required("asset", &R::asset),
                                 required("condition", &R::condition),
                                 required("value", &R::value)}};
    return d;
  }
};

template <>
struct Record<SpreadTrigger> {
  static const RecordDef<SpreadTrigger>& def() {
    using R = SpreadTrigger;
    // The three fields classed as defaulted start in the struct at false, 10 seconds and 60
    // seconds.
    static const RecordDef<R> d{
        "SpreadTrigger",
        {required("pair", &R::pair), optional("pair_b", &R::pair_b),
         optional("platform_b", &R::platform_b), required("condition", &R::condition),
         optional("condition_value", &R::condition_value),
         defaulted("alert_only", &R::alert_only), defaulted("poll_seconds", &R::poll_seconds),
         defaulted("cooldown_seconds", &R::cooldown_seconds)}};
    return d;
  }
};

template <>
struct Record<EventTrigger> {
  static const RecordDef<EventTrigger>& def() {
    using R = EventTrigger;
    // `condition_value` is required text here, while the key of the same name in SpreadTrigger is
    // an optional number; the two cannot share a reader.
    static const RecordDef<R> d{
        "EventTrigger",
        {required("name", &R::name), required("condition_value", &R::condition_value),
         optional("window_start", &R::window_start),
         optional("window_duration_minutes", &R::window_duration_minutes)}};
    return d;
  }
};

template <>
struct Record<PnLTrigger> {
  static const RecordDef<PnLTrigger>& def() {
    using R = PnLTrigger;
    // `scope` starts in the struct as the text from default_pnl_scope, "all_perps", and
    // `poll_seconds` as 5.
    static const RecordDef<R> d{
        "PnLTrigger",
        {required("condition", &R::condition), required("value", &R::value),
         defaulted("scope", &R::scope), defaulted("poll_seconds", &R::poll_seconds)}};
    return d;
  }
};

template <>
struct Record<Schedule> {
  static const RecordDef<Schedule>& def() {
    using R = Schedule;
    // `cron` is plain text at this level: reading accepts any expression, and schedule_fault
    // parses it when the rule is written.
    static const RecordDef<R> d{
        "Schedule", {required("cron", &R::cron), defaulted("description", &R::description)}};
    return d;
  }
};

template <>
struct Record<Rule> {
  static const RecordDef<Rule>& def() {
    using R = Rule;
    // The key texts are the stored format, so renaming one cuts existing rules off from their
    // value. That includes the mixed spelling, with "createdAt" beside "one_shot". A C++ member
    // can be renamed freely as long as its key stays.
    static const RecordDef<R> d{
        "Rule",
        {required("id", &R::id), required("name", &R::name), required("type", &R::type),
         required("active", &R::active), defaulted("one_shot", &R::one_shot),
         defaulted("createdAt", &R::createdAt), optional("platform", &R::platform),
         optional("trigger", &R::trigger), optional("schedule", &R::schedule),
         optional("spread", &R::spread), optional("event", &R::event),
         optional("pnl_trigger", &R::pnl_trigger), optional("price_guard", &R::price_guard),
         optional("action", &R::action), optional("orders", &R::orders),
         optional("triggeredAt", &R::triggeredAt),
         optional("lastTriggerPrice", &R::lastTriggerPrice),
         optional("priceUnreadableSince", &R::priceUnreadableSince)}};
    return d;
  }
};

}  // namespace zavro::watcher::json_rules

namespace zavro::watcher::types {

// Each function here hands over to its namesake in json_rules. The json_rules:: prefix is
// essential: without it the call would find this very template and recurse without end. Nothing is
// caught, so the errors thrown there reach the caller unchanged.
template <class T>
T read_text(std::string_view text) {
  return json_rules::read_text<T>(text);
}
template <class T>
T read_value(const nlohmann::json& value) {
  return json_rules::read_value<T>(value);
}
// `command` and `key` have the same type, so swapping them would still compile; keep the order
// when editing.
template <class T>
T read_argument(const nlohmann::json& args, std::string_view command, std::string_view key) {
  return json_rules::read_argument<T>(args, command, key);
}
// The writers deduce T from their argument, whereas the readers need it spelled out because it
// appears only in their return type.
template <class T>
nlohmann::json write_value(const T& value) {
  return json_rules::write_value(value);
}
template <class T>
std::string write_compact(const T& value) {
  return json_rules::write_compact(value);
}
template <class T>
std::string write_pretty(const T& value) {
  return json_rules::write_pretty(value);
}

// The header only declares these templates and their bodies are in this source file, so each
// record type has to be instantiated here. A new record left out of the list below compiles in its
// callers but fails at link time.
#define ZAVRO_RULE_RECORD_IO(T)                                                           \
  template T read_text<T>(std::string_view);                                              \
  template T read_value<T>(const nlohmann::json&);                                        \
  template T read_argument<T>(const nlohmann::json&, std::string_view, std::string_view); \
  template nlohmann::json write_value<T>(const T&);                                       \
  template std::string write_compact<T>(const T&);                                        \
  template std::string write_pretty<T>(const T&);

ZAVRO_RULE_RECORD_IO(WalletSwapSpec)
ZAVRO_RULE_RECORD_IO(Action)
ZAVRO_RULE_RECORD_IO(LinePoint)
ZAVRO_RULE_RECORD_IO(TrendLine)
ZAVRO_RULE_RECORD_IO(IndicatorSpec)
ZAVRO_RULE_RECORD_IO(PriceTrigger)
ZAVRO_RULE_RECORD_IO(PriceGuard)
ZAVRO_RULE_RECORD_IO(SpreadTrigger)
ZAVRO_RULE_RECORD_IO(EventTrigger)
ZAVRO_RULE_RECORD_IO(PnLTrigger)
ZAVRO_RULE_RECORD_IO(Schedule)
ZAVRO_RULE_RECORD_IO(Rule)
using RuleList = std::vector<Rule>;
// RuleList is only an alias, so this provides the functions for std::vector<Rule>, and callers may
// use either name.
ZAVRO_RULE_RECORD_IO(RuleList)
#undef ZAVRO_RULE_RECORD_IO

}  // namespace zavro::watcher::types
