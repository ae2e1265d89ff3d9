// "fetch_news": the query is required; the lookup's answer is handed back as
// three texts, and the feeds' text never travels any other way.
#include <exception>

#include "ai/news.hpp"
#include "ai/tool_kinds.hpp"
#include "ai/tool_support.hpp"
#include "ai/tools.hpp"

namespace zavro::ai::tools {

using nlohmann::json;

Task<json> fetch_news_tool(const json& input, const ToolContext& context) {
  const auto query = args::text(input, "query");
  if (!query || query->empty()) co_return error_object("missing query");
  std::optional<news::NewsResult> found;
  std::string failure;
  try {
    found = co_await news::fetch_news(*query, args::text(input, "source_filter"), context.provider, context.api_key,
                                      context.trusted_sources);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!found) co_return error_object(failure);
  co_return json{{"query", found->query}, {"source", found->source}, {"summary", found->summary}};
}

}  // namespace zavro::ai::tools
