/*
 * Announces the bridge's port on the local network over DNS-SD. A call looks up the local IPv4
 * address, builds a record from it and registers that with a responder shared by the whole
 * process. A standard exception from any step is logged and ends that attempt, and the caller is
 * not told.
 */
#include "bridge/mdns.hpp"

#include <memory>
#include <mutex>

#include "platform/log.hpp"

namespace zavro::bridge::mdns {

platform::mdns::ServiceRecord service_record(const std::string& address, std::uint16_t port) {
  return {"_zavro._tcp.local.", "ZAVRO Helix", "zavro-helix.local.", address, port};
}

void advertise(std::uint16_t port) {
  std::string address;
  try {
    address = platform::mdns::local_ipv4();
  } catch (const std::exception& e) {
    platform::log::line("bridge", fmt::format("mdns: local IP unavailable: {}", e.what()));
    return;
  }
  // DAEMON: the one responder, kept for the rest of the process so the
  // service stays registered.
  static std::mutex mutex;
  static std::unique_ptr<platform::mdns::Responder> daemon;
  // Held through registration as well, so two callers can neither create two responders nor
  // register at the same time.
  std::lock_guard lock(mutex);
  // A failed creation leaves the pointer null, so a later call tries again.
  if (!daemon) {
    try {
      daemon = platform::mdns::make_responder();
    } catch (const std::exception& e) {
      platform::log::line("bridge", fmt::format("mdns: daemon init failed: {}", e.what()));
      return;
    }
  }
  auto record = service_record(address, port);
  try {
    platform::mdns::validate(record);
  } catch (const std::exception& e) {
    platform::log::line("bridge", fmt::format("mdns: ServiceInfo error: {}", e.what()));
    return;
  }
  try {
    daemon->register_service(record);
  } catch (const std::exception& e) {
    platform::log::line("bridge", fmt::format("mdns: register error: {}", e.what()));
    return;
  }
  platform::log::line("bridge", fmt::format("mDNS advertised _zavro._tcp.local at {}:{}", address, port));
}

}  // namespace zavro::bridge::mdns
