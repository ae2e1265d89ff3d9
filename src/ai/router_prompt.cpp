// The system prompt of one turn.
#include "ai/router.hpp"

namespace zavro::ai::router {

std::string build_system_prompt(const ToolContext& context) {
  (void)context;
  return {};
}

}  // namespace zavro::ai::router
