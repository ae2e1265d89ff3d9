#pragma once
// Where each language-model provider's API is reached: the providers'
// public hosts, unless a test has pointed a provider at a loopback fake.
// The assistant's clients, the news lookup and the analysis all ask here,
// so one override covers every caller of a provider.

#include <chrono>
#include <optional>
#include <string_view>

#include "ai/ai.hpp"
#include "broker/rest.hpp"

namespace zavro::ai {

using Endpoint = broker::rest::Endpoint;

inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com";
inline constexpr std::string_view kGeminiBaseUrl = "https://generativelanguage.googleapis.com";

// Every request to a provider is bounded by this, unless the endpoint says
// otherwise (only tests shorten it).
inline constexpr std::chrono::milliseconds kRequestTimeout{60'000};

// The provider's endpoint now: production or the test's.
Endpoint endpoint(Provider provider);
// Points the provider at `endpoint` (a loopback fake), or back at
// production with nothing. Tests only.
void use_test_endpoint(Provider provider, std::optional<Endpoint> endpoint);

}  // namespace zavro::ai
