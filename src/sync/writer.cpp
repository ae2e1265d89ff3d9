#include "sync/writer.hpp"

#include <fmt/format.h>

#include "cloud/mod.hpp"
#include "platform/log.hpp"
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

  // Whatever becomes of this attempt, the next one comes with the next change
  // or five minutes on: a relay that keeps failing must not cost every
  // enabled venue a balance and a position request every two seconds.
  LAST_WRITE_MS.store(now, std::memory_order_release);
  // An address that would carry the token in the clear is refused before
  // the snapshot is built, not after.
  if (!cloud::secure_base(link->base_url)) {
    platform::log::line("cloud", fmt::format("put_sync failed: {}", cloud::kInsecureServer));
    co_return;
  }
  auto record = co_await build(app);
  auto again = co_await cloud::config_async(app);
  if (!again || !again->token) co_return;
  // Through a generic value, so every object's members go out in name order.
  nlohmann::json body = nlohmann::json::parse(to_ordered_json(record).dump());
  try {
    std::string method = "PUT";
    std::string path = "/rules";
    co_await cloud::send(app, std::move(method), std::move(path), std::move(body));
  } catch (const std::exception& e) {
    platform::log::line("cloud", fmt::format("put_sync failed: {}", e.what()));
  }
}

platform::runtime::Task<void> run(platform::AppHandle app, platform::runtime::Clock& clock) {
  for (;;) {
    co_await clock.sleep(std::chrono::seconds(2));
    try {
      co_await pass(app, clock);
    } catch (const std::exception& e) {
      platform::log::line("cloud", fmt::format("put_sync failed: {}", e.what()));
    }
  }
}

}  // namespace zavro::sync::writer
