/*
 * Builds the two device posts and hands them to post_when_signed_in, which checks for a token on
 * each call and turns a failed send into a log line, so the heartbeat loop goes on through an
 * outage.
 */
#include "cloud/device.hpp"

#include <fmt/format.h>

#include "cloud/mod.hpp"
#include "platform/mdns.hpp"

namespace zavro::cloud {

platform::runtime::Task<void> device_address(platform::AppHandle app, std::uint16_t port) {
  std::string address;
  try {
    address = platform::mdns::local_ipv4();
  } catch (const std::exception&) {
    co_return;  // no address to announce
  }
  nlohmann::json body = nlohmann::json::object();
  body["local_ip"] = std::move(address);
  body["port"] = port;
  std::string path = "/device/address";
  std::string what = "device_address";
  co_await post_when_signed_in(std::move(app), std::move(path), std::move(body), std::move(what));
}

platform::runtime::Task<void> heartbeat_pass(platform::AppHandle app) {
  std::string path = "/device/heartbeat";
  std::string what = "heartbeat";
  co_await post_when_signed_in(std::move(app), std::move(path), nlohmann::json::object(), std::move(what));
}

platform::runtime::Task<void> heartbeat(platform::AppHandle app, platform::runtime::Clock& clock) {
  for (;;) {
    // The post is awaited before the sleep, so heartbeats from this loop do not overlap; the gap
    // is 30 s plus the time the post takes.
    co_await heartbeat_pass(app);
    co_await clock.sleep(std::chrono::seconds(30));
  }
}

}  // namespace zavro::cloud
