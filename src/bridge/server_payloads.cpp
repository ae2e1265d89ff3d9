// The compact rule and order forms the companion app sends, their strict
// readers and the stored rule a rule payload becomes. Free of the server and
// the stores, so the fuzz run can take it whole.
#include <chrono>

#include <date/date.h>

#include "bridge/server_rules.hpp"
#include "platform/http_server.hpp"
#include "watcher/json_rules.hpp"

namespace zavro::watcher::json_rules {

using bridge::server::CreateRulePayload;
using bridge::server::OrderPayload;
using bridge::server::RuleActionPayload;
using bridge::server::RuleTriggerPayload;
using bridge::server::TogglePayload;

namespace {

// A reader fault inside a field, with the dotted path of that field.
struct PathError {
  // Built from the inside out: the innermost field's key comes first and each enclosing within()
  // puts its own key and a dot in front.
  std::string path;
  std::string message;
  std::optional<std::size_t> line, column;
};

// Wraps a field's reader so that a fault while reading it leaves as a PathError that names the
// field. Nested records add up: a bad "value" inside "trigger" is caught by the inner wrapper as
// "value", then by the outer one as "trigger.value". A field listed without within() would drop
// out of that path.
template <class R>
Field<R> within(Field<R> field) {
  // The old reader and the key are copied out before field.read is replaced; the new reader calls
  // the copy, not itself.
  auto inner = field.read;
  std::string key(field.key);
  field.read = [inner, key](Source& s, R& r) {
    try {
      inner(s, r);
    } catch (const PathError& e) {
      // Only the path changes on the way up; message and position stay those of the innermost
      // fault.
      throw PathError{key + "." + e.path, e.message, e.line, e.column};
    } catch (const ReadError& e) {
      throw PathError{key, e.message(), e.line(), e.column()};
    }
  };
  return field;
}

}  // namespace

// The definition is a function-local static, built on first use and then shared. The trigger and
// action specialisations stand before CreateRulePayload's, since a specialisation must be declared
// before anything instantiates it.
template <>
struct Record<RuleTriggerPayload> {
  static const RecordDef<RuleTriggerPayload>& def() {
    static const RecordDef<RuleTriggerPayload> d{
        "RuleTriggerPayload",
        {within(required("type", &RuleTriggerPayload::type)), within(required("value", &RuleTriggerPayload::value))}};
    return d;
  }
};

template <>
struct Record<RuleActionPayload> {
  static const RecordDef<RuleActionPayload>& def() {
    // The two optional fields get their meaning in build_rule: a missing order_type becomes
    // "market", and a missing size_unit makes the size a plain quantity.
    static const RecordDef<RuleActionPayload> d{"RuleActionPayload",
                                                {within(required("side", &RuleActionPayload::side)),
                                                 within(required("size", &RuleActionPayload::size)),
                                                 within(optional("size_unit", &RuleActionPayload::size_unit)),
                                                 within(optional("order_type", &RuleActionPayload::order_type))}};
    return d;
  }
};

template <>
struct Record<CreateRulePayload> {
  static const RecordDef<CreateRulePayload>& def() {
    // "active" is optional rather than defaulted so that build_rule can tell a missing value,
    // which it takes as true, from an explicit false.
    static const RecordDef<CreateRulePayload> d{"CreateRulePayload",
                                                {within(required("name", &CreateRulePayload::name)),
                                                 within(optional("lp", &CreateRulePayload::lp)),
                                                 within(required("pair", &CreateRulePayload::pair)),
                                                 within(required("trigger", &CreateRulePayload::trigger)),
                                                 within(required("action", &CreateRulePayload::action)),
                                                 within(defaulted("one_shot", &CreateRulePayload::one_shot)),
                                                 within(optional("active", &CreateRulePayload::active))}};
    return d;
  }
};

template <>
struct Record<TogglePayload> {
  static const RecordDef<TogglePayload>& def() {
    static const RecordDef<TogglePayload> d{"TogglePayload", {within(required("active", &TogglePayload::active))}};
    return d;
  }
};

template <>
struct Record<OrderPayload> {
  static const RecordDef<OrderPayload>& def() {
    static const RecordDef<OrderPayload> d{"OrderPayload",
                                           {within(optional("lp", &OrderPayload::lp)),
                                            within(required("pair", &OrderPayload::pair)),
                                            within(required("side", &OrderPayload::side)),
                                            within(required("size", &OrderPayload::size)),
                                            within(optional("size_unit", &OrderPayload::size_unit))}};
    return d;
  }
};

namespace {

template <class T>
T read_payload(std::string_view body) {
  using platform::http_server::HttpError;
  constexpr std::string_view prefix = "Failed to deserialize the JSON body into the target type: ";
  try {
    return read_text<T>(body);
  } catch (const PathError& e) {
    std::string text = fmt::format("{}{}: {}", prefix, e.path, e.message);
    if (e.line && e.column) text += fmt::format(" at line {} column {}", *e.line, *e.column);
    throw HttpError(422, text);
  } catch (const ReadError& e) {
    // Reached when the fault arose outside every wrapped field, so there is no path to print.
    throw HttpError(422, std::string(prefix) + e.what());
  }
}

}  // namespace

}  // namespace zavro::watcher::json_rules

namespace zavro::bridge::server {

using watcher::types::Rule;

CreateRulePayload read_create_rule(std::string_view body) {
  return watcher::json_rules::read_payload<CreateRulePayload>(body);
}
TogglePayload read_toggle(std::string_view body) { return watcher::json_rules::read_payload<TogglePayload>(body); }
OrderPayload read_order_payload(std::string_view body) {
  return watcher::json_rules::read_payload<OrderPayload>(body);
}

std::string created_at_now() {
  using namespace std::chrono;
  // Fixing the unit at nanoseconds makes the remainder below nine digits at most, whatever the
  // system clock's own tick is.
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  // Floor, not truncation, keeps the remainder between 0 and 999999999 even for a time before
  // 1970.
  const auto seconds = floor<std::chrono::seconds>(now);
  const auto nanos = (now - seconds).count();
  std::string out = date::format("%Y-%m-%dT%H:%M:%S", seconds);
  if (nanos != 0) {
    // Padding keeps the leading zeros: 5000000 ns becomes "005000000" and ends as ".005", while
    // 120000 ns becomes "000120000" and ends as ".000120".
    auto digits = fmt::format("{:09}", nanos);
    std::size_t keep = 9;
    // Six zeros are tested first because such a text also ends in three and would otherwise keep
    // six digits.
    if (digits.ends_with("000000")) {
      keep = 3;
    } else if (digits.ends_with("000")) {
      keep = 6;
    }
    out += "." + digits.substr(0, keep);
  }
  return out + "+00:00";
}

// Fills in a rule without judging it; create_rule and update_rule pass the result to unfit()
// before storing it. The trigger is set on every path, which update_rule relies on when it
// dereferences it.
Rule build_rule(std::string id, CreateRulePayload payload) {
  Rule rule;
  rule.id = std::move(id);
  rule.name = std::move(payload.name);
  rule.type = "price_trigger";
  rule.active = payload.active.value_or(true);
  rule.one_shot = payload.one_shot;
  // Stands for a new rule; update_rule puts the stored time back when it finds the id.
  rule.createdAt = created_at_now();
  rule.platform = std::move(payload.lp);
  watcher::types::PriceTrigger trigger;
  // Copied here because the pair is moved into the action further down.
  trigger.asset = payload.pair;
  trigger.condition = std::move(payload.trigger.type);
  trigger.value = payload.trigger.value;
  rule.trigger = std::move(trigger);
  watcher::types::Action action;
  action.type = "place_order";
  action.side = std::move(payload.action.side);
  action.currency_pair = std::move(payload.pair);
  action.order_type = payload.action.order_type.value_or("market");
  // Only the exact text "quote" makes the size a budget: size 50 then gives budget_value 50 and no
  // quantity. With another unit or none it gives quantity 50 and no budget.
  if (payload.action.size_unit && *payload.action.size_unit == "quote") {
    action.quantity_mode = "fixed_usd";
    action.budget_value = payload.action.size;
  } else {
    action.quantity_mode = "fixed";
    action.quantity = payload.action.size;
  }
  rule.action = std::move(action);
  return rule;
}

}  // namespace zavro::bridge::server
