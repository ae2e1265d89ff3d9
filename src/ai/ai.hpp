#pragma once
// The assistant's records: the provider of a turn, the chat history entry,
// what the user is looking at, the reply with its optional chart, and the
// context one turn lends to its provider client and every tool call.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "watcher/settings.hpp"

namespace zavro::ai {

namespace consent {
class TurnConsent;
}

// A failed turn; what() is the sentence the page shows.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The language-model provider of a turn. Its wire string is also the name
// of the keychain item holding its API key.
class Provider {
 public:
  enum Value : std::uint8_t { Claude, OpenAI, Gemini };

  constexpr Provider(Value value) : value_(value) {}  // NOLINT: used like the enum
  constexpr operator Value() const { return value_; }

  // Lower-cases the whole text (Unicode), then accepts "claude", "anthropic",
  // "openai", "gpt", "chatgpt", "gemini", "google"; anything else throws
  // Error "unknown provider: {}" with the lower-cased text.
  static Provider from_str(std::string_view text);
  // "claude", "openai" or "gemini".
  std::string_view as_str() const;
  // The keychain item of the provider's API key (the wire string).
  std::string_view vault_item() const { return as_str(); }

 private:
  Value value_;
};

// One entry of the chat history. Any role but exactly "assistant" is the
// user's.
struct Message {
  std::string role;
  std::string content;
  bool operator==(const Message&) const = default;
};
// An object with "role" and "content" (other keys ignored) or a two-element
// array [role, content]; throws platform::json::ReadError.
Message read_json(const nlohmann::json& j, std::type_identity<Message>);

// What the user has on screen. Null or a missing key is absent.
struct ViewContext {
  std::optional<std::string> tab{};
  std::optional<std::string> marketTab{};
  std::optional<std::string> pair{};
  std::optional<std::string> category{};
  std::optional<std::string> market{};
  bool operator==(const ViewContext&) const = default;
};
// An object (other keys ignored) or an array of up to five values in field
// order; a value that is neither a string nor null throws ReadError.
ViewContext read_json(const nlohmann::json& j, std::type_identity<ViewContext>);

// The limit order line drawn on a chart.
struct PendingOrder {
  std::string side{};
  double price = 0;
  double quantity = 0;
  std::string currency_pair{};
  bool operator==(const PendingOrder&) const = default;
};

// The chart attached to a reply.
struct ChartData {
  std::string pair{};
  std::string timeframe{};
  std::string label{};
  std::optional<double> current_price{};
  std::optional<PendingOrder> pending_order{};
  bool operator==(const ChartData&) const = default;
};

struct ChatResponse {
  std::string text{};
  Provider provider = Provider::Claude;
  std::optional<ChartData> chart_data{};  // the key is left out when absent
  // The id the page sends back when the user confirms this reply (see
  // ai/consent.hpp); left out when absent.
  std::optional<std::string> reply_id{};
  // A card for each action the reply proposes, written by the core from
  // the call itself: what YES under this reply allows, and nothing else.
  // Left out when there is none.
  std::vector<nlohmann::json> actions{};
};

// Keys in declared order; absent optionals are left out, not null.
void to_json(nlohmann::ordered_json& j, const PendingOrder& order);
void to_json(nlohmann::ordered_json& j, const ChartData& chart);
void to_json(nlohmann::ordered_json& j, const ChatResponse& response);

// The chart a turn's show_chart call leaves for its reply. Shared between
// the tools and the provider client of one turn; every access locks.
class ChartSlot {
 public:
  // Replaces what was there: the later chart of a turn wins.
  void store(ChartData chart);
  // What was there, leaving the slot empty.
  std::optional<ChartData> take();
  std::optional<ChartData> peek() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ChartData> chart_;
};

// The context of one turn, owned by the turn and lent read-only to the
// provider client and to every tool call.
struct ToolContext {
  platform::AppHandle app;
  std::string api_key{};
  std::string analysis_depth{};
  std::string environment{};
  std::vector<std::string> enabled_platforms{};  // venue ids, registry order
  std::vector<watcher::settings::TrustedSource> trusted_sources{};
  std::optional<std::string> focus_platform{};
  std::optional<ViewContext> view_context{};
  std::shared_ptr<ChartSlot> chart_slot = std::make_shared<ChartSlot>();
  std::uint32_t gemini_thinking_budget = 1024;
  Provider provider = Provider::Claude;
  // A turn nobody watches (the event loop's detection question) is offered
  // only the tools that read: text the model read on the way, a news item
  // say, must never place an order or arm a rule by itself.
  bool read_only = false;
  // What the user confirmed for this turn and what the turn proposes for
  // its reply. Without one nothing that acts (orders, cancellations,
  // arming, rebalancing) runs: such calls are answered with a request to
  // ask the user first.
  std::shared_ptr<consent::TurnConsent> consent{};
};

}  // namespace zavro::ai
