#include "watcher/limit_swap.hpp"

#include <mutex>
#include <string_view>

#include "commands/swap_tracking.hpp"

namespace zavro::watcher::limit_swap {

static_assert(std::string_view(kEvent) == commands::swap::kSwapRequestEvent);

namespace {

struct Hook {
  std::mutex mutex;
  Requester requester;
};

Hook& hook() {
  static Hook h;
  return h;
}

}  // namespace

// The checks, the approval window and the record are the swap module's; the
// watcher only needs to know when the request lapses.
std::int64_t request_limit_swap(const platform::AppHandle& app, const types::Rule& rule, const types::Action& action,
                                double trigger_price, std::int64_t now_ms) {
  return commands::swap::request_limit_swap(app, rule, action, trigger_price, now_ms).expires_at;
}

void use_requester(Requester requester) {
  std::lock_guard lock(hook().mutex);
  hook().requester = std::move(requester);
}

std::int64_t request(const platform::AppHandle& app, const types::Rule& rule, const types::Action& action,
                     double trigger_price, std::int64_t now_ms) {
  Requester requester;
  {
    std::lock_guard lock(hook().mutex);
    requester = hook().requester;
  }
  if (requester) return requester(app, rule, action, trigger_price, now_ms);
  return request_limit_swap(app, rule, action, trigger_price, now_ms);
}

}  // namespace zavro::watcher::limit_swap
