// The JSON forms of the rebalancing records, from their field tables.

#include "portfolio/types_records.hpp"


namespace zavro::portfolio::types {

namespace jr = zavro::watcher::json_rules;

namespace {

// The rebalancing files and replies write every float with a fraction
// ("50.0"), which the shared text writer does not, so they are dumped from
// the ordered value instead.
template <class T>
nlohmann::ordered_json ordered(const T& value) {
  // The compact text, the pretty text and the to_json overloads all start from this value, so a
  // change to a field table reaches the three of them alike.
  return jr::write_ordered_value_with([&](jr::Sink& k) { jr::Value<T>::write(k, value); });
}

std::string dump(const nlohmann::ordered_json& value, int indent) {
  // An indent of -1 puts everything on one line, and 2 breaks lines and indents by two spaces.
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
  // throw and lose the whole reply.
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

template <class T>
T read_text(std::string_view text) {
  return jr::read_text<T>(text);
}
template <class T>
T read_value(const nlohmann::json& value) {
  return jr::read_value<T>(value);
}
template <class T>
T read_argument(const nlohmann::json& args, std::string_view command, std::string_view key) {
  return jr::read_argument<T>(args, command, key);
}
template <class T>
nlohmann::json write_value(const T& value) {
  // The result is a plain nlohmann::json, whose objects sort their keys by name. A caller that
  // needs the declared order must use the text writers or an ordered_json.
  return jr::write_value(value);
}
template <class T>
std::string write_compact(const T& value) {
  return dump(ordered(value), -1);
}
template <class T>
std::string write_pretty(const T& value) {
  return dump(ordered(value), 2);
}

// The header only declares these templates and their bodies are in this unit, so each record type
// has to be instantiated here. A type left out still compiles where it is used but fails to link.
#define ZAVRO_PORTFOLIO_RECORD_IO(T)                                                      \
  template T read_text<T>(std::string_view);                                              \
  template T read_value<T>(const nlohmann::json&);                                        \
  template T read_argument<T>(const nlohmann::json&, std::string_view, std::string_view); \
  template nlohmann::json write_value<T>(const T&);                                       \
  template std::string write_compact<T>(const T&);                                        \
  template std::string write_pretty<T>(const T&);

ZAVRO_PORTFOLIO_RECORD_IO(TemplateAsset)
ZAVRO_PORTFOLIO_RECORD_IO(AllocationTemplate)
ZAVRO_PORTFOLIO_RECORD_IO(DriftRow)
ZAVRO_PORTFOLIO_RECORD_IO(PlannedOrder)
ZAVRO_PORTFOLIO_RECORD_IO(SkippedOrder)
ZAVRO_PORTFOLIO_RECORD_IO(AccountPlan)
ZAVRO_PORTFOLIO_RECORD_IO(AllocationActual)
ZAVRO_PORTFOLIO_RECORD_IO(OrderRecord)
ZAVRO_PORTFOLIO_RECORD_IO(AccountResult)
ZAVRO_PORTFOLIO_RECORD_IO(RebalanceSession)
ZAVRO_PORTFOLIO_RECORD_IO(TemplateList)
ZAVRO_PORTFOLIO_RECORD_IO(PlanList)
ZAVRO_PORTFOLIO_RECORD_IO(SessionList)
#undef ZAVRO_PORTFOLIO_RECORD_IO

void to_json(nlohmann::ordered_json& out, const AllocationTemplate& value) { out = ordered(value); }
// The rows and orders inside a plan are written by the same call to ordered, so their types need
// no overload for this.
void to_json(nlohmann::ordered_json& out, const AccountPlan& value) { out = ordered(value); }
void to_json(nlohmann::ordered_json& out, const OrderRecord& value) { out = ordered(value); }
void to_json(nlohmann::ordered_json& out, const RebalanceSession& value) { out = ordered(value); }

}  // namespace zavro::portfolio::types
