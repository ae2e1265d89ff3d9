// The OKX contract cache as the feed fuzzer links it: the real cache's
// lookups over a table the fuzzer fills, and a prefetch that only counts,
// so no fuzz input ever reaches the network.

#include <atomic>
#include <mutex>

#include "broker/okx_contracts.hpp"
#include "platform/text.hpp"

namespace zavro::broker::okx_contracts {

ContractCache CACHE;
std::atomic<bool> LOADING{false};
std::atomic<unsigned long> PREFETCHES{0};

std::optional<Contract> cached(std::string_view inst_id) {
  const std::string key = platform::text::to_upper(inst_id);
  std::lock_guard lock(CACHE.mutex);
  auto it = CACHE.entries.find(key);
  if (it == CACHE.entries.end()) return std::nullopt;
  return it->second;
}

void prefetch(rest::Endpoint) { PREFETCHES.fetch_add(1, std::memory_order_relaxed); }

}  // namespace zavro::broker::okx_contracts
