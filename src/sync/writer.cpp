#include "sync/writer.hpp"

#include <fmt/format.h>

#include "cloud/mod.hpp"
#include "sync/mod.hpp"

namespace zavro::sync::writer {

std::atomic<std::int64_t> LAST_WRITE_MS{0};

namespace {

constexpr std::int64_t kPeriodMs = 300'000;

}  // namespace

platform::runtime::Task<void> pass(platform::AppHandle app, platform::runtime::Clock& clock) {
  auto link = co_await cloud::config_async(app);
  if (!link || !link->token) co_return;
  const std::int64_t now = std::max<std::int64_t>(clock.now_ms(), 0);
  const std::int64_t last = LAST_WRITE_MS.load(std::memory_order_acquire);
  const bool dirty = DIRTY.exchange(false, std::memory_order_acq_rel);
  if (now - last < kPeriodMs && !dirty) co_return;

  auto record = co_await build(app);
  bool pushed = false;
  auto again = co_await cloud::config_async(app);
  if (again && again->token) {
    // Through a generic value, so every object's members go out in name order.
    nlohmann::json body = nlohmann::json::parse(to_ordered_json(record).dump());
    std::string failure;
    try {
      std::string method = "PUT";
      std::string path = "/rules";
      co_await cloud::send(app, std::move(method), std::move(path), std::move(body));
      pushed = true;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!pushed) cloud::log(fmt::format("put_sync failed: {}", failure));
  }
  // The change has not reached the relay: keep it for the next pass.
  if (!pushed && dirty) DIRTY.store(true, std::memory_order_release);
  LAST_WRITE_MS.store(now, std::memory_order_release);
}

platform::runtime::Task<void> run(platform::AppHandle app, platform::runtime::Clock& clock) {
  for (;;) {
    co_await clock.sleep(std::chrono::seconds(2));
    try {
      co_await pass(app, clock);
    } catch (const std::exception& e) {
      cloud::log(fmt::format("put_sync failed: {}", e.what()));
    }
  }
}

}  // namespace zavro::sync::writer
