/*
 * Runs one assistant turn and registers it as a command. The turn redeems the user's confirmation,
 * checks the pause flag, reads the provider's key and the settings, and passes them to the router
 * in one context. The consent object is shared with that context, so what is proposed during the
 * turn can be read back afterwards and attached to the reply. The order matters: consent comes
 * before the pause check, so even a refused message ends the earlier offer.
 */
#include "commands/chat.hpp"

#include <fmt/format.h>

#include "ai/consent.hpp"
#include "ai/router.hpp"
#include "commands/pause.hpp"
#include "helix/platform.hpp"
#include "helix/registry.hpp"
#include "lib/command_table.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::chat {

using platform::runtime::Task;

Task<ai::ChatResponse> chat(platform::AppHandle app, std::string provider, std::string message,
                            std::vector<ai::Message> history, std::string environment,
                            std::optional<std::string> focus_platform, std::optional<ai::ViewContext> view_context,
                            std::optional<std::string> confirm) {
  // Any new message ends the offer of the reply before it; YES carries that
  // reply's id, and only then are its proposals this turn's to carry out.
  auto consent = std::make_shared<ai::consent::TurnConsent>(ai::consent::redeem(confirm));
  // Nothing is read, let alone sent, while the user has paused everything.
  if (pause::PAUSED.load(std::memory_order_acquire)) throw ai::Error("AI is paused. Resume to send messages.");
  const ai::Provider chosen = ai::Provider::from_str(provider);

  // The keychain may wait on an unlock prompt: off the shared workers.
  const std::string item(chosen.vault_item());
  // Captures a copy of the item name, which the error below still needs.
  auto read_key = [item] { return vault::keychain_backend::get_key(item); };
  auto key = co_await platform::runtime::run_blocking(std::move(read_key));
  if (!key) throw ai::Error(fmt::format("No API key set for {}. Add it in Settings.", item));

  auto settings = watcher::settings::load(app);
  // Takes its own copy of the settings, since parts of the original are moved into the context
  // further down.
  auto list_enabled = [settings] { return helix::registry::enabled_platforms(settings); };
  auto enabled = co_await platform::runtime::run_blocking(std::move(list_enabled));

  ai::ToolContext context{.app = app,
                          .api_key = std::move(*key),
                          .analysis_depth = settings.analysis_depth,
                          .environment = std::move(environment),
                          .enabled_platforms = {},
                          .trusted_sources = std::move(settings.trusted_sources),
                          .focus_platform = std::move(focus_platform),
                          .view_context = std::move(view_context),
                          .chart_slot = std::make_shared<ai::ChartSlot>(),
                          .gemini_thinking_budget = settings.gemini_thinking_budget,
                          .provider = chosen,
                          .consent = consent};
  for (auto id : enabled) context.enabled_platforms.emplace_back(helix::platform::as_str(id));
  auto response = co_await ai::router::chat(std::move(message), std::move(history), context);
  // Read only after the router has finished, when the turn can add no more proposals.
  auto proposals = consent->proposed();
  for (const auto& proposal : proposals) response.actions.push_back(proposal.card);
  // Issuing takes the proposals away, so their cards are copied into the reply first. A reply
  // without proposals gets an id as well.
  response.reply_id = ai::consent::issue(std::move(proposals));
  co_return response;
}

void register_commands(lib::CommandTable& table) {
  using lib::arg;
  using lib::opt;
  // Descriptors follow the order of chat's parameters: "platform" fills focus_platform and
  // "confirm" the id of the confirmed reply.
  table.async("chat", &chat, lib::app_handle, arg<std::string>("provider"), arg<std::string>("message"),
              arg<std::vector<ai::Message>>("history"), arg<std::string>("environment"),
              opt<std::string>("platform"), opt<ai::ViewContext>("viewContext"), opt<std::string>("confirm"));
}

}  // namespace zavro::commands::chat
