// The turn of the Claude client: its route (address, headers, what to keep
// out of every text) and the shared loop over its dialect.
#include "ai/claude.hpp"

#include "ai/endpoint.hpp"
#include "platform/http_fields.hpp"

namespace zavro::ai::claude {

Task<ChatResponse> chat_with(std::string message, std::vector<Message> history, const ToolContext& context,
                             std::string system_prompt, const loop::Toolbox& toolbox) {
  // A key that cannot be a header value fails here, before anything is sent.
  platform::http::check_header_value("x-api-key", context.api_key);
  loop::Route route{.provider = Provider::Claude, .endpoint = endpoint(Provider::Claude)};
  route.url = route.endpoint.base_url + std::string(kPath);
  route.headers = {{"x-api-key", context.api_key}, {"anthropic-version", std::string(kApiVersion)}};
  route.redact = {{context.api_key, "[key]"}};
  route.progress = true;
  route.display_name = "Claude";
  route.tool_label = &tool_label;
  auto messages = dialect(system_prompt, toolbox.defs);
  co_return co_await loop::run(*messages, std::move(route), initial_messages(history, message), context, toolbox);
}

Task<ChatResponse> chat(std::string message, std::vector<Message> history, const ToolContext& context,
                        std::string system_prompt) {
  const auto toolbox = loop::standard_toolbox(context);
  co_return co_await chat_with(std::move(message), std::move(history), context, std::move(system_prompt), toolbox);
}

}  // namespace zavro::ai::claude
