#pragma once
// DNS-SD advertisement through the system's mDNS responder (Avahi on
// Linux), and the machine's local IPv4 address. Tests put a recording
// responder in place, so no test ever sends multicast.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace zavro::platform::mdns {

struct MdnsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ServiceRecord {
  std::string service_type;  // "_name._tcp.local."
  std::string instance;      // "My Service"
  std::string host;          // "host.local."
  std::string address;       // dotted IPv4
  std::uint16_t port = 0;
};

class Responder {
 public:
  virtual ~Responder() = default;
  // Publishes the record for as long as the responder lives; throws MdnsError.
  virtual void register_service(const ServiceRecord& record) = 0;
};

// A responder of the system's daemon; throws MdnsError when there is none.
std::unique_ptr<Responder> make_responder();
using ResponderFactory = std::function<std::unique_ptr<Responder>()>;
// What make_responder() builds from now on (tests); empty: the system's.
void use_responder_factory(ResponderFactory factory);

// Checks a record before it is registered: its names in the ".local." form,
// an IPv4 address and a port; throws MdnsError naming what is wrong.
void validate(const ServiceRecord& record);

// The first IPv4 address of an interface that is up and not loopback;
// throws MdnsError when there is none.
std::string local_ipv4();
using AddressLookup = std::function<std::string()>;
// What local_ipv4() answers from now on (tests); empty: the machine's.
void use_address_lookup(AddressLookup lookup);

}  // namespace zavro::platform::mdns
