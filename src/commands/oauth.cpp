/*
 * Connects a venue account by browser consent and keeps the resulting tokens in the vault.
 * oauth_connect checks the provider and the service address, waits for consent, exchanges the code
 * directly or through the worker, saves the tokens and only then reports the outcome to the
 * consent object. Connecting and disconnecting both raise the shared DIRTY flag once they succeed.
 */
#include "commands/oauth.hpp"

#include <fmt/format.h>

#include "broker/rest.hpp"
#include "exchange_oauth/tokens.hpp"
#include "lib/command_table.hpp"
#include "platform/text.hpp"
#include "sync/writer_flag.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/settings.hpp"

namespace zavro::commands::oauth {

namespace {

using exchange_oauth::SignInError;

broker::rest::TestHosts<TestSetup> g_test_setup;

TestSetup production() {
  OAuthProvider coinbase;
  coinbase.platform = "coinbase";
  coinbase.auth_url = "https://login.coinbase.com/oauth2/auth";
  coinbase.token_url = "https://login.coinbase.com/oauth2/token";
  coinbase.scopes = "wallet:accounts:read wallet:trades:read wallet:trades:create offline_access";
  coinbase.use_worker = true;
  OAuthProvider gemini;
  gemini.platform = "gemini";
  gemini.auth_url = "https://exchange.gemini.com/auth";
  gemini.token_url = "https://exchange.gemini.com/auth/token";
  gemini.scopes = "balances:read orders:read orders:create history:read";
  gemini.use_worker = false;
  TestSetup setup;
  setup.providers = {std::move(coinbase), std::move(gemini)};
  setup.env = exchange_oauth::system_env();
  return setup;
}

// production() is an argument, so it is built on each call, even while a test setup is in place.
TestSetup current() { return g_test_setup.get_or(production()); }

// Returns a copy, so the provider does not depend on the table it came from.
OAuthProvider find(const std::vector<OAuthProvider>& table, std::string_view platform) {
  for (const auto& provider : table)
    if (provider.platform == platform) return provider;
  throw SignInError(fmt::format("OAuth connect is not supported for '{}'", platform));
}

}  // namespace

std::vector<OAuthProvider> providers() { return current().providers; }

OAuthProvider provider_for(std::string_view platform) { return find(providers(), platform); }

std::string worker_base(const platform::AppHandle& app) {
  const auto settings = watcher::settings::load(app);
  // `base` is a view into `settings`, which must live until the text is copied at the return.
  // "host/api//" becomes "host/api", and a text of only slashes or blanks ends up empty and gives
  // the default.
  std::string_view base = platform::text::trim(settings.license_check_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base.empty() ? kDefaultWorkerBase : base);
}

Task<void> oauth_connect(platform::AppHandle app, std::string platform) {
  // One copy serves the whole sign-in, so providers and environment stay the same across the
  // awaits.
  const TestSetup setup = current();
  const auto provider = find(setup.providers, platform);
  // Checked before the settings are loaded and consent is asked for.
  if (provider.client_id.empty())
    throw SignInError(fmt::format("{} OAuth client_id not configured yet (pending app approval)", provider.platform));
  std::string base;
  if (provider.use_worker) {
    base = worker_base(app);
    // Refused before the browser opens, not after the user has agreed.
    exchange_oauth::require_https(base, "sign-in service address (license_check_url)");
  }
  auto consent = co_await exchange_oauth::authorize(provider, setup.env);
  // The exception is stored because C++ does not allow co_await inside a handler, and
  // consent.finish has to be awaited on failure as well.
  std::exception_ptr failure;
  try {
    exchange_oauth::TokenResponse response;
    if (provider.use_worker) {
      response = co_await exchange_oauth::exchange_code_worker(provider, consent.code, base, setup.env);
    } else {
      response = co_await exchange_oauth::exchange_code_public(provider, consent.code, setup.env);
    }
    // The time comes from the setup's clock, which a test can replace.
    auto tokens = response.into_token_set(provider.scopes, setup.env.clock->now_ms());
    // The closure owns its copy of the name and the moved tokens, as it runs on another thread.
    auto save = [platform = provider.platform, tokens = std::move(tokens)] {
      exchange_oauth::save_tokens(platform, tokens);
    };
    co_await platform::runtime::run_blocking(std::move(save));
  } catch (...) {
    failure = std::current_exception();
  }
  // Gets true only when the exchange and the save both worked. It must come before the rethrow,
  // which would skip it.
  co_await consent.finish(!failure);
  if (failure) std::rethrow_exception(failure);
  sync::writer::DIRTY.store(true, std::memory_order_release);
}

// The name is not checked against the provider table; the vault is simply asked about the item
// name made from it.
bool oauth_status(const std::string& platform) {
  return vault::keychain_backend::has_key(exchange_oauth::item_name(platform));
}

void oauth_disconnect(const std::string& platform) {
  bool known = false;
  // Only a platform in the table gets as far as the delete, so other text cannot reach the vault
  // from here.
  for (const auto& provider : providers()) known = known || provider.platform == platform;
  if (!known) throw SignInError(fmt::format("OAuth disconnect is not supported for '{}'", platform));
  vault::keychain_backend::delete_key(exchange_oauth::item_name(platform));
  sync::writer::DIRTY.store(true, std::memory_order_release);
}

void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  table.async(
      "oauth_connect", [](platform::AppHandle app, std::string platform) { return oauth_connect(app, platform); },
      app_handle, arg<std::string>("platform"));
  table.sync("oauth_status", &oauth_status, arg<std::string>("platform"));
  table.sync("oauth_disconnect", &oauth_disconnect, arg<std::string>("platform"));
}

void use_for_tests(std::optional<TestSetup> setup) { g_test_setup.use(std::move(setup)); }

}  // namespace zavro::commands::oauth
