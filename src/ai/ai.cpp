/*
 * Converts the assistant's records between JSON and C++: chat messages and view contexts are read,
 * replies are written, and provider names are mapped both ways. The two readers take an object or
 * a positional array and share the helpers at the top, which add the key to the error when a
 * member of an object is wrong. Writing nests: a reply writes its chart, which writes its pending
 * order. The chart slot passes a chart between holders under its mutex.
 */
#include "ai/ai.hpp"

#include <fmt/format.h>

#include "platform/json_reader.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::ai {

namespace {

using platform::json::ReadError;

std::optional<std::string> optional_text(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) platform::json::mismatch(value, "a string");
  return value.get<std::string>();
}

// A missing key and an explicit null both give nullopt; a value of another type throws.
std::optional<std::string> optional_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  try {
    return optional_text(*it);
  } catch (const ReadError& e) {
    // Rethrown with the key added, since optional_text sees just the value and can't say which
    // member was wrong.
    throw ReadError(fmt::format("{} at `{}`", e.what(), key));
  }
}

// Stricter than optional_member: a missing key throws, and so does null, because it is not a
// string.
std::string required_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) throw ReadError(fmt::format("missing field `{}`", key));
  if (!it->is_string()) {
    try {
      platform::json::mismatch(*it, "a string");
    } catch (const ReadError& e) {
      throw ReadError(fmt::format("{} at `{}`", e.what(), key));
    }
  }
  return it->get<std::string>();
}

}  // namespace

Provider Provider::from_str(std::string_view text) {
  const std::string lower = ws::unicode_lower(text);
  if (lower == "claude" || lower == "anthropic") return Claude;
  if (lower == "openai" || lower == "gpt" || lower == "chatgpt") return OpenAI;
  if (lower == "gemini" || lower == "google") return Gemini;
  throw Error(fmt::format("unknown provider: {}", lower));
}

std::string_view Provider::as_str() const {
  switch (value_) {
    case Claude:
      return "claude";
    case OpenAI:
      return "openai";
    case Gemini:
      return "gemini";
  }
  // Reached only when value_ holds none of the enumerators; it gives that path a defined result.
  return "claude";
}

Message read_json(const nlohmann::json& j, std::type_identity<Message>) {
  if (j.is_array()) {
    if (j.size() != 2) throw ReadError(fmt::format("invalid length {}, expected a role and a content", j.size()));
    auto text = [&](std::size_t i) {
      if (!j[i].is_string()) platform::json::mismatch(j[i], "a string");
      return j[i].get<std::string>();
    };
    // Braced initialisation runs left to right, so a bad role is reported before a bad content.
    return Message{text(0), text(1)};
  }
  if (!j.is_object()) platform::json::mismatch(j, "a chat message");
  return Message{required_member(j, "role"), required_member(j, "content")};
}

ViewContext read_json(const nlohmann::json& j, std::type_identity<ViewContext>) {
  // kKeys and fields run in parallel and also set the order of the array form. A new member needs
  // an entry at the same position in both, and the two literal 5s raised.
  static constexpr const char* kKeys[] = {"tab", "marketTab", "pair", "category", "market"};
  ViewContext view;
  std::optional<std::string>* fields[] = {&view.tab, &view.marketTab, &view.pair, &view.category, &view.market};
  if (j.is_array()) {
    // This bound keeps fields[i] inside its array. Shorter input leaves the rest absent:
    // ["markets", null, "BTC/USD"] sets tab and pair.
    if (j.size() > 5) throw ReadError(fmt::format("invalid length {}, expected at most 5 values", j.size()));
    for (std::size_t i = 0; i < j.size(); ++i) *fields[i] = optional_text(j[i]);
    return view;
  }
  if (!j.is_object()) platform::json::mismatch(j, "a view context");
  for (std::size_t i = 0; i < 5; ++i) *fields[i] = optional_member(j, kKeys[i]);
  return view;
}

void to_json(nlohmann::ordered_json& j, const PendingOrder& order) {
  j = nlohmann::ordered_json::object();
  j["side"] = order.side;
  j["price"] = order.price;
  j["quantity"] = order.quantity;
  j["currency_pair"] = order.currency_pair;
}

void to_json(nlohmann::ordered_json& j, const ChartData& chart) {
  j = nlohmann::ordered_json::object();
  j["pair"] = chart.pair;
  j["timeframe"] = chart.timeframe;
  j["label"] = chart.label;
  if (chart.current_price) j["current_price"] = *chart.current_price;
  if (chart.pending_order) j["pending_order"] = *chart.pending_order;
}

void to_json(nlohmann::ordered_json& j, const ChatResponse& response) {
  j = nlohmann::ordered_json::object();
  j["text"] = response.text;
  j["provider"] = response.provider.as_str();
  if (response.chart_data) j["chart_data"] = *response.chart_data;
  if (response.reply_id) j["reply_id"] = *response.reply_id;
  if (!response.actions.empty()) {
    // The reference points into j, so no key may be added to j while it is in use: ordered_json
    // keeps its members in a vector that can reallocate.
    auto& actions = j["actions"] = nlohmann::ordered_json::array();
    for (const auto& card : response.actions) actions.push_back(nlohmann::ordered_json(card));
  }
}

void ChartSlot::store(ChartData chart) {
  std::lock_guard lock(mutex_);
  chart_ = std::move(chart);
}

std::optional<ChartData> ChartSlot::take() {
  std::lock_guard lock(mutex_);
  auto chart = std::move(chart_);
  // Moving from an optional leaves it engaged with a moved-from chart, so without the reset a
  // second take() would return a hollow one.
  chart_.reset();
  return chart;
}

std::optional<ChartData> ChartSlot::peek() const {
  std::lock_guard lock(mutex_);
  return chart_;
}

}  // namespace zavro::ai
