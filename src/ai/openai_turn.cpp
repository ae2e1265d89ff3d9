// The turn of the OpenAI client: its route (address, headers, what to keep
// out of every text) and the shared loop over its dialect.
#include "ai/openai.hpp"

#include "ai/endpoint.hpp"
#include "platform/http_fields.hpp"

namespace zavro::ai::openai {

Task<ChatResponse> chat_with(std::string message, std::vector<Message> history, const ToolContext& context,
                             std::string system_prompt, const loop::Toolbox& toolbox) {
  // Built once; a key that cannot be a header value fails before any request.
  std::string authorization = "Bearer " + context.api_key;
  platform::http::check_header_value("authorization", authorization);
  loop::Route route{.provider = Provider::OpenAI, .endpoint = endpoint(Provider::OpenAI)};
  route.url = route.endpoint.base_url + std::string(kPath);
  route.headers = {{"authorization", std::move(authorization)}};
  route.redact = {{context.api_key, "[key]"}};
  auto completions = dialect(toolbox.defs);
  co_return co_await loop::run(*completions, std::move(route), initial_messages(system_prompt, history, message),
                               context, toolbox);
}

Task<ChatResponse> chat(std::string message, std::vector<Message> history, const ToolContext& context,
                        std::string system_prompt) {
  const auto toolbox = loop::standard_toolbox(context);
  co_return co_await chat_with(std::move(message), std::move(history), context, std::move(system_prompt), toolbox);
}

}  // namespace zavro::ai::openai
