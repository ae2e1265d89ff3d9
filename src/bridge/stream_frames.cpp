// What the live stream reads from a phone and what a ticker brings closer:
// no sockets here, so the fuzz run can take it whole.
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "bridge/stream.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"

namespace zavro::bridge::stream {

using nlohmann::json;

// Strict about the frame and lenient about pairs: a channel that is no object or has no text "lp"
// voids the whole message, while a pair that is no text is skipped. So "pairs": ["X", 1]
// subscribes to X alone. An empty "channels" list is valid and clears the subscription.
std::optional<Subscriptions> parse_subscribe(std::string_view text) {
  json message = platform::json::parse_outside_or_discarded(text);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto type = message.find("type");
  // The type test must come before get_ref, which throws on a value that is not a string.
  if (type == message.end() || !type->is_string() || type->get_ref<const std::string&>() != "subscribe") {
    return std::nullopt;
  }
  auto channels = message.find("channels");
  if (channels == message.end() || !channels->is_array()) return std::nullopt;
  Subscriptions out;
  for (const auto& channel : *channels) {
    if (!channel.is_object()) return std::nullopt;
    auto lp = channel.find("lp");
    if (lp == channel.end() || !lp->is_string()) return std::nullopt;
    // Entries for the same venue merge into one set. A venue without a pair list stays with an
    // empty set, which matches nothing.
    auto& pairs = out[lp->get<std::string>()];
    auto listed = channel.find("pairs");
    if (listed == channel.end() || !listed->is_array()) continue;
    for (const auto& pair : *listed) {
      if (pair.is_string()) pairs.insert(pair.get<std::string>());
    }
  }
  return out;
}

bool subscribed(const Subscriptions& map, std::string_view venue, std::string_view pair) {
  // The map's default hash takes std::string keys only, hence the temporary strings.
  auto it = map.find(std::string(venue));
  return it != map.end() && it->second.contains(std::string(pair));
}

// Makes differently written pairs comparable: "eur/usd" and "EUR-USD" both become "EURUSD".
std::string norm_upper(std::string_view text) {
  auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString kept;
  for (int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    if (u_isalnum(c)) kept.append(c);
    // Steps by whole characters, since one outside the basic plane takes two UTF-16 units.
    i += U16_LENGTH(c);
  }
  // Upper-casing the whole text allows a change of length, as when "ß" becomes "SS".
  kept.toUpper();
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::vector<json> rule_updates(const std::vector<watcher::types::Rule>& rules, std::string_view pair, double last) {
  std::vector<json> out;
  const auto pair_key = norm_upper(pair);
  for (const auto& rule : rules) {
    if (!rule.active || !rule.trigger) continue;
    const auto& trigger = *rule.trigger;
    const auto rule_key = norm_upper(trigger.asset);
    // An empty key would be found inside every pair and tie the rule to all tickers.
    if (rule_key.empty()) continue;
    // Containment either way counts as a match: asset "BTC" matches pair "BTC/USD", and asset
    // "BTC/USD" matches pair "BTC".
    if (pair_key.find(rule_key) == std::string::npos && rule_key.find(pair_key) == std::string::npos) continue;
    // Signed distance: a trigger at 105 with a last price of 100 gives 5, with 107 it gives -2. A
    // result that is not finite is sent as null, as JSON has no number for it.
    const double delta = trigger.value - last;
    json frame = {{"condition", fmt::format("{} {} {}", trigger.asset, trigger.condition,
                                            platform::json::plain_number(trigger.value))},
                  {"delta_to_trigger", std::isfinite(delta) ? json(delta) : json(nullptr)},
                  {"rule_id", rule.id},
                  {"status", "watching"},
                  {"type", "rule_update"}};
    out.push_back(std::move(frame));
  }
  return out;
}

}  // namespace zavro::bridge::stream
