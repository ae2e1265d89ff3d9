/*
 * Takes a Definitive swap from quote to submitted order, one step per call. A call answers at once
 * from a kept order id, reuses a kept order quote, or fetches a new one, checks it and hands it to
 * keep. It then returns the permit or order to sign, or submits once the signatures are there.
 * What keep returns replaces the local data, because another call may have stored its own result
 * during a wait.
 */
#include "commands/swap_definitive.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "platform/json.hpp"

namespace zavro::commands::swap {

namespace {

namespace definitive = web3::definitive;

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// The shortest text that reads back as the same double, never with an
// exponent (a small output reads "0.00000001", not "1e-08").
std::string plain_number(double value) {
  // Fixed notation of the smallest doubles runs to fewer than 330 characters, so 400 is enough.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string whole_units(const uint256_t& amount, unsigned decimals) {
  // 10^77 is the largest power of ten that fits in 256 bits.
  if (decimals > 77) throw std::invalid_argument(fmt::format("unsupported token decimals {}", decimals));
  const uint256_t unit = web3::pow10(decimals);
  std::string text = web3::to_dec(amount / unit);
  // Without this return the remainder "0" would be longer than zero decimals and the padding count
  // would wrap around.
  if (decimals == 0) return text;
  std::string fraction = web3::to_dec(amount % unit);
  // Padding restores the remainder's leading zeros: 1 050 000 at 6 decimals leaves "50000", giving
  // "1.050000".
  return text + "." + std::string(decimals - fraction.size(), '0') + fraction;
}

platform::runtime::Task<SwapStep> definitive_order_step(definitive::Client& api, DefinitiveOrderCall call,
                                                        DefinitiveData data, KeepDefinitive keep) {
  if (data.order_id) co_return SwapStep{step::Order{*data.order_id}};

  definitive::OrderQuote order;
  if (data.order) {
    // The kept order quote is the one the order is submitted against:
    // neither renewed nor checked again.
    order = *data.order;
  } else {
    const std::string quantity = whole_units(call.amount_in, call.decimals_in);
    order = co_await api.order_quote(call.chain_id, call.sell_token, call.token_out, quantity, data.max_slippage,
                                     call.owner);
    // An output that is not finite or not positive becomes 0 and so fails any minimum above zero.
    const uint256_t out = from_f64(order.to_amount, call.decimals_out);
    if (out < call.min_out)
      throw std::runtime_error(call.limit_min ? "The Definitive price moved past your limit. Nothing was signed."
                                              : "The Definitive price moved beyond your slippage. Get a new quote.");
    if (call.limit_min) {
      // Ask again with no more slippage than the room left above the limit,
      // so the order cannot fill below it. An output at or below the limit
      // leaves no room (the difference must not wrap around).
      const double room = out > *call.limit_min ? to_f64(out - *call.limit_min, call.decimals_out) : 0.0;
      // Uses nine tenths of the room: a quote of 1000 against a limit of 990 gives 10 / 1000 * 0.9
      // = 0.009, so a 1% slippage is asked again at 0.9% while 0.5% stands.
      const double headroom = room / order.to_amount * 0.9;
      if (headroom < data.max_slippage) {
        order = co_await api.order_quote(call.chain_id, call.sell_token, call.token_out, quantity,
                                         std::max(headroom, 0.0), call.owner);
        if (from_f64(order.to_amount, call.decimals_out) < *call.limit_min)
          throw std::runtime_error("The Definitive price moved past your limit. Nothing was signed.");
      }
    }
    // Runs after any second quote, so the order checked here is the one kept and offered for
    // signing.
    definitive::validate_order(order.order_typed_data, call.chain_id, call.owner, call.sell_token, call.amount_in,
                               call.token_out, call.now_s);
    if (order.permit_typed_data)
      definitive::validate_permit(*order.permit_typed_data, call.chain_id, call.sell_token, call.amount_in,
                                  call.now_s);
    // Returns before keep, so this quote is not stored.
    if (call.dry_run)
      co_return SwapStep{step::DryRun{
          std::nullopt, fmt::format("Dry run: Definitive quoted {} {} for this order and it checked out; nothing "
                                    "was signed or sent.",
                                    plain_number(order.to_amount), call.symbol_out)}};
    data.order = order;
    data = keep(data);
    if (data.order_id) co_return SwapStep{step::Order{*data.order_id}};
    if (data.order) order = *data.order;
  }

  // The permit comes first: with both signatures missing, one call yields the permit and the next,
  // carrying its signature, the order.
  if (order.permit_typed_data && !given(call.permit_signature))
    co_return SwapStep{step::Permit{platform::json::parse_outside(*order.permit_typed_data)}};
  if (given(call.order_signature)) {
    std::optional<std::string> permit;
    if (given(call.permit_signature)) permit = call.permit_signature;
    if (call.before_submit) call.before_submit();
    std::string id = co_await api.submit_order(order, *call.order_signature, permit);
    data.order_id = id;
    data = keep(data);
    // The stored id wins; the service's own answer serves when keep returns none.
    co_return SwapStep{step::Order{data.order_id.value_or(id)}};
  }
  co_return SwapStep{step::SignOrder{platform::json::parse_outside(order.order_typed_data)}};
}

}  // namespace zavro::commands::swap
