// The command table entries of quoting, the wallet steps and tracking.
#include "commands/swap_steps.hpp"
#include "commands/swap_table.hpp"
#include "commands/swap_tracking.hpp"
#include "lib/command_table.hpp"

namespace zavro::commands::swap {

namespace {

// Turns the tracked status into JSON through the Definitive client's own to_json. The id is taken
// by value so the coroutine frame still owns it after the wait.
Task<nlohmann::ordered_json> order_status_command(std::string quote_id) {
  const auto status = co_await swap_order_status(std::move(quote_id));
  co_return web3::definitive::to_json(status);
}

// Runs synchronously; spelling out the JSON type converts the result of swap_track before it
// reaches the table.
nlohmann::ordered_json track_command(platform::AppHandle app, std::string quote_id, std::string kind,
                                     std::string tx_hash) {
  return nlohmann::ordered_json(swap_track(app, quote_id, kind, tx_hash));
}

}  // namespace

// Descriptors are matched to handler parameters by position, so their order must follow each
// signature. Neighbours of one type, such as tokenIn and tokenOut, would still compile if
// exchanged.
void register_flow_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  using lib::opt;
  table.async("swap_quote", &swap_quote, app_handle, arg<std::uint64_t>("chainId"), opt<std::string>("tokenIn"),
              opt<std::string>("tokenOut"), arg<std::string>("amount"), arg<std::uint32_t>("slippageBps"),
              opt<std::string>("venue"), opt<std::string>("keepNative"), opt<double>("limitPrice"),
              opt<std::int64_t>("expiresAt"));
  // Both signatures are optional, so the command can be called before the wallet has signed
  // anything.
  table.async("swap_next_step", &swap_next_step, app_handle, arg<std::string>("quoteId"),
              arg<bool>("unlimitedApproval"), opt<std::string>("permitSignature"), opt<std::string>("orderSignature"));
  table.sync("swap_track", &track_command, app_handle, arg<std::string>("quoteId"), arg<std::string>("kind"),
             arg<std::string>("txHash"));
  table.async("swap_order_status", &order_status_command, arg<std::string>("quoteId"));
}

}  // namespace zavro::commands::swap
