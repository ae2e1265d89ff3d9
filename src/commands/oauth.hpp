#pragma once
// The sign-in commands: "oauth_connect" connects an exchange account in the
// browser and stores its token set, "oauth_status" says whether one is
// stored, "oauth_disconnect" removes it. The provider table and the address
// of the code-exchange service live here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_oauth/signin.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::oauth {

using exchange_oauth::OAuthProvider;
using platform::runtime::Task;

// The service used when the setting "license_check_url" is empty.
inline constexpr std::string_view kDefaultWorkerBase = "https://auth.zavro.app";

// The providers, "coinbase" and "gemini"; their client ids are empty until
// the application is approved.
std::vector<OAuthProvider> providers();
// Exact, case-sensitive. Throws "OAuth connect is not supported for '{}'".
OAuthProvider provider_for(std::string_view platform);
// "license_check_url" trimmed and without trailing "/", or the default.
std::string worker_base(const platform::AppHandle& app);

// Answers once the browser sign-in has finished; sets the snapshot change
// flag on success.
Task<void> oauth_connect(platform::AppHandle app, std::string platform);
// Whether "{platform}_oauth" is in the keychain; false when it cannot be asked.
bool oauth_status(const std::string& platform);
// Removes "{platform}_oauth" of a provider platform; any other word is
// refused, so that no other keychain item can be reached through it.
void oauth_disconnect(const std::string& platform);

void register_commands(lib::CommandTable& table);

// Tests point the sign-in at loopback fakes: providers with client ids and
// their own endpoints, a fake clock, a recording opener, the test CA.
struct TestSetup {
  std::vector<OAuthProvider> providers;
  exchange_oauth::SignInEnv env;
};
void use_for_tests(std::optional<TestSetup> setup);

}  // namespace zavro::commands::oauth
