// The turn of the Gemini client: its route (address, headers, what to keep
// out of every text) and the shared loop over its dialect.
#include "ai/gemini.hpp"

#include "ai/endpoint.hpp"
#include "platform/json.hpp"

namespace zavro::ai::gemini {

Task<ChatResponse> chat_with(std::string message, std::vector<Message> history, const ToolContext& context,
                             std::string system_prompt, const loop::Toolbox& toolbox) {
  loop::Route route{.provider = Provider::Gemini, .endpoint = endpoint(Provider::Gemini)};
  route.url = request_url(route.endpoint.base_url, context.api_key);
  // The HTTP client names the address without its query; neither form, nor
  // the key itself in any encoding, may reach a text of this client.
  const std::string address = route.url.substr(0, route.url.find('?'));
  route.redact = {{route.url, "the Gemini API"},
                  {address, "the Gemini API"},
                  {context.api_key, "[key]"},
                  {platform::json::percent_encode(context.api_key), "[key]"}};
  route.malformed_retries = kMalformedRetries;
  auto generate = dialect(system_prompt, toolbox.defs, context.gemini_thinking_budget);
  co_return co_await loop::run(*generate, std::move(route), initial_contents(history, message), context, toolbox);
}

Task<ChatResponse> chat(std::string message, std::vector<Message> history, const ToolContext& context,
                        std::string system_prompt) {
  const auto toolbox = loop::standard_toolbox(context);
  co_return co_await chat_with(std::move(message), std::move(history), context, std::move(system_prompt), toolbox);
}

}  // namespace zavro::ai::gemini
