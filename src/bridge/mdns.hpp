#pragma once
// The bridge's DNS-SD advertisement, made once the listener is bound.

#include <cstdint>

#include "platform/mdns.hpp"

namespace zavro::bridge::mdns {

// The record advertised for a port at an address.
platform::mdns::ServiceRecord service_record(const std::string& address, std::uint16_t port);

// Looks up the local address, creates the responder on first use and
// registers the service; every failure is one line on standard error and
// leaves the bridge serving without an advertisement.
void advertise(std::uint16_t port);

}  // namespace zavro::bridge::mdns
