/*
 * Runs one assistant turn by building the system prompt from the context and handing it, with the
 * message and history, to the client that context.provider selects.
 */
#include "ai/router.hpp"

#include "ai/claude.hpp"
#include "ai/gemini.hpp"
#include "ai/openai.hpp"

namespace zavro::ai::router {

Task<ChatResponse> chat(std::string message, std::vector<Message> history, const ToolContext& context) {
  std::string system_prompt = build_system_prompt(context);
  switch (context.provider) {
    case Provider::Claude:
      co_return co_await claude::chat(std::move(message), std::move(history), context, std::move(system_prompt));
    case Provider::OpenAI:
      co_return co_await openai::chat(std::move(message), std::move(history), context, std::move(system_prompt));
    case Provider::Gemini:
      co_return co_await gemini::chat(std::move(message), std::move(history), context, std::move(system_prompt));
  }
  // Reached only when the provider holds a value outside the three cases.
  throw Error("unknown provider");
}

}  // namespace zavro::ai::router
