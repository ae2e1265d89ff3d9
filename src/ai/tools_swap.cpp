// "open_wallet_swap": checks what the model asked for, then hands the swap to
// the swap module, which quotes it and asks the interface to open the Swap
// window prefilled. Nothing is signed or sent here.
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "ai/tool_kinds.hpp"
#include "ai/tool_support.hpp"
#include "ai/tools.hpp"
#include "commands/swap.hpp"
#include "commands/swap_tracking.hpp"
#include "platform/text.hpp"

namespace zavro::ai::tools {

using nlohmann::json;

namespace {

constexpr std::uint32_t kDefaultSlippageBps = 50;

// The trimmed text under `key`, when it is present and not empty.
std::optional<std::string> filled(const json& input, std::string_view key) {
  const auto text = args::text(input, key);
  if (!text) return std::nullopt;
  std::string trimmed(platform::text::trim(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Percent to basis points, halves away from zero, held within the integer's
// range; the quote itself refuses anything outside 1 to 500.
std::uint32_t slippage_bps(const json& input) {
  const auto pct = args::number(input, "slippage_pct");
  if (!pct || !std::isfinite(*pct) || *pct <= 0) return kDefaultSlippageBps;
  const double bps = std::round(*pct * 100);
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  return bps >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(bps);
}

std::optional<std::string> venue(const json& input) {
  const auto text = args::text(input, "venue");
  if (!text) return std::nullopt;
  const std::string trimmed(platform::text::trim(*text));
  if (trimmed.empty() || trimmed == "best") return std::nullopt;
  return trimmed;
}

}  // namespace

Task<json> open_wallet_swap_tool(const json& input, const ToolContext& context) {
  const auto chain_text = filled(input, "chain");
  const auto found = chain_text ? commands::swap::find_chain(*chain_text) : std::nullopt;
  if (!found) co_return error_object("Unknown network. Use ethereum, arbitrum, base, polygon or avalanche.");
  const web3::Chain& chain = found->get();

  const auto token_in = filled(input, "token_in");
  const auto token_out = filled(input, "token_out");
  const auto amount = filled(input, "amount");
  if (!token_in || !token_out || !amount) co_return error_object("token_in, token_out and amount are required.");

  commands::swap::WalletSwapOpen open;
  open.chain_id = chain.id;
  open.amount = *amount;
  open.slippage_bps = slippage_bps(input);
  open.venue = venue(input);
  try {
    open.token_in = commands::swap::find_token(chain, *token_in);
    open.token_out = commands::swap::find_token(chain, *token_out);
  } catch (const std::exception& e) {
    co_return error_object(e.what());
  }

  // The swap module refuses a missing or unapproving wallet by throwing; a
  // tool answers those refusals as error objects instead.
  std::optional<nlohmann::ordered_json> quote;
  std::string failure;
  try {
    quote = co_await commands::swap::chat_swap_request(context.app, open);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!quote) co_return error_object(failure);
  co_return json{{"success", true},
                 {"network", std::string(chain.name)},
                 {"quote", json(*quote)},
                 {"message",
                  "Opened the Swap window pre-filled with this swap. Nothing has been swapped: the user reviews it "
                  "there (it re-quotes live) and approves it in their wallet. If `quote.quote_error` is set, tell the "
                  "user why no venue could quote."}};
}

}  // namespace zavro::ai::tools
