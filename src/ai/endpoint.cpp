/*
 * Keeps one override slot per provider and answers each lookup from it, falling back to the
 * provider's public base URL when the slot is empty.
 */
#include "ai/endpoint.hpp"

#include <array>
#include <string>

namespace zavro::ai {

namespace {

// Indexed by the numeric value of Provider, so a further provider needs a larger array and a case
// in production().
std::array<broker::rest::TestHosts<Endpoint>, 3>& overrides() {
  static std::array<broker::rest::TestHosts<Endpoint>, 3> hosts;
  return hosts;
}

std::string_view production(Provider provider) {
  switch (provider) {
    case Provider::Claude:
      return kAnthropicBaseUrl;
    case Provider::OpenAI:
      return kOpenAiBaseUrl;
    case Provider::Gemini:
      return kGeminiBaseUrl;
  }
  return kAnthropicBaseUrl;
}

}  // namespace

Endpoint endpoint(Provider provider) {
  return overrides()[static_cast<std::size_t>(Provider::Value(provider))].get_or(
      Endpoint{.base_url = std::string(production(provider))});
}

void use_test_endpoint(Provider provider, std::optional<Endpoint> endpoint) {
  overrides()[static_cast<std::size_t>(Provider::Value(provider))].use(std::move(endpoint));
}

}  // namespace zavro::ai
