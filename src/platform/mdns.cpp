/*
 * Publishes a service and its host address through the Avahi daemon, and finds an IPv4 address of
 * this machine. A record is validated first, then its names are cut to Avahi's forms and added to
 * an entry group under the event loop's lock. Both the responder and the address lookup can be
 * replaced at run time. The replacements are process-wide state behind one mutex, copied out under
 * the lock and called after its release.
 */
#include "platform/mdns.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <mutex>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

namespace zavro::platform::mdns {

namespace {

// Function-local statics are built on first use, so callers in other static initialisers find them
// ready. The two accessors below return bare references, to be used only with this mutex held.
std::mutex& overrides_mutex() {
  static std::mutex m;
  return m;
}
ResponderFactory& factory_override() {
  static ResponderFactory f;
  return f;
}
AddressLookup& lookup_override() {
  static AddressLookup f;
  return f;
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "_x._tcp.local." -> "_x._tcp"; "host.local." -> "host.local" (Avahi's forms).
std::string without_domain(const std::string& name) {
  // Cuts seven characters, so the name must already be known to end in ".local."; validate()
  // ensures that for the service type.
  return name.substr(0, name.size() - std::string_view(".local.").size());
}

class AvahiResponder final : public Responder {
 public:
  AvahiResponder() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) throw MdnsError("cannot create the Avahi event loop");
    int error = 0;
    // Without the no-fail flag this returns null when the daemon is not running. No lock is needed
    // yet, because the loop's thread starts only afterwards.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), nullptr, nullptr, &error);
    if (!client_) {
      avahi_threaded_poll_free(poll_);
      throw MdnsError(avahi_strerror(error));
    }
    // The destructor does not run when a constructor throws, so each failure path frees what
    // exists so far, the client before its poll.
    if (avahi_threaded_poll_start(poll_) < 0) {
      avahi_client_free(client_);
      avahi_threaded_poll_free(poll_);
      throw MdnsError("cannot start the Avahi event loop");
    }
  }

  ~AvahiResponder() override {
    // Stopping first ends the loop's thread, so the client can be freed without the lock. The
    // client uses the poll and therefore goes before it.
    avahi_threaded_poll_stop(poll_);
    avahi_client_free(client_);  // frees its entry groups too
    avahi_threaded_poll_free(poll_);
  }

  void register_service(const ServiceRecord& record) override {
    validate(record);
    AvahiAddress address{};
    if (!avahi_address_parse(record.address.c_str(), AVAHI_PROTO_INET, &address)) {
      throw MdnsError("not an IPv4 address: " + record.address);
    }
    const auto type = without_domain(record.service_type);
    // Only the final dot goes, since Avahi takes the full host name: "host.local." becomes
    // "host.local", while the type above loses the whole domain.
    const auto host = record.host.substr(0, record.host.size() - 1);
    // The loop's thread uses the same client, so every client call from here on needs this lock.
    // It is not scoped: each way out must unlock, which fail() does before it throws.
    avahi_threaded_poll_lock(poll_);
    auto fail = [this](const char* what) {
      // The error number belongs to the client, so it is read before the lock is released.
      const std::string text = fmt::format("{}: {}", what, avahi_strerror(avahi_client_errno(client_)));
      avahi_threaded_poll_unlock(poll_);
      throw MdnsError(text);
    };
    // The client owns the group, which is why the pointer is not kept: the records stay published
    // until the destructor frees the client.
    auto* group = avahi_entry_group_new(client_, nullptr, nullptr);
    if (!group) fail("entry group");
    if (avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), host.c_str(),
                                      &address) < 0) {
      fail("address record");
    }
    if (avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                      record.instance.c_str(), type.c_str(), nullptr, host.c_str(), record.port,
                                      nullptr) < 0) {
      fail("service record");
    }
    // Nothing is announced before the commit, so the address and the service that refers to it go
    // out together.
    if (avahi_entry_group_commit(group) < 0) fail("commit");
    avahi_threaded_poll_unlock(poll_);
  }

 private:
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
};

}  // namespace

std::unique_ptr<Responder> make_responder() {
  ResponderFactory factory;
  {
    std::lock_guard lock(overrides_mutex());
    factory = factory_override();
  }
  // Called outside the lock, so a factory may itself call use_responder_factory() without
  // deadlocking on the non-recursive mutex.
  if (factory) return factory();
  return std::make_unique<AvahiResponder>();
}

void use_responder_factory(ResponderFactory factory) {
  std::lock_guard lock(overrides_mutex());
  factory_override() = std::move(factory);
}

void validate(const ServiceRecord& record) {
  if (!record.service_type.starts_with("_") || !ends_with(record.service_type, "._tcp.local.")) {
    throw MdnsError("service type must look like _name._tcp.local.: " + record.service_type);
  }
  if (record.instance.empty() || record.instance.size() > 63) throw MdnsError("instance name must be 1 to 63 bytes");
  // The size check refuses a bare ".local.", which passes the suffix test but leaves no host
  // label.
  if (!ends_with(record.host, ".local.") || record.host.size() <= std::string_view(".local.").size()) {
    throw MdnsError("host name must end in .local.: " + record.host);
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, record.address.c_str(), &parsed) != 1) {
    throw MdnsError("not an IPv4 address: " + record.address);
  }
  if (record.port == 0) throw MdnsError("port 0 cannot be advertised");
}

std::string local_ipv4() {
  AddressLookup lookup;
  {
    std::lock_guard lock(overrides_mutex());
    lookup = lookup_override();
  }
  if (lookup) return lookup();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) throw MdnsError("cannot list the network interfaces");
  std::string found;
  for (auto* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs() lists an interface once per address and leaves ifa_addr null where there is
    // none, so the null test must come before the family is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
      found = text;
      break;
    }
  }
  // The loop leaves by break, not return, so the list is freed on success too; the address has
  // been copied into a string by then.
  freeifaddrs(list);
  if (found.empty()) throw MdnsError("no network interface with an IPv4 address is up");
  return found;
}

void use_address_lookup(AddressLookup lookup) {
  std::lock_guard lock(overrides_mutex());
  lookup_override() = std::move(lookup);
}

}  // namespace zavro::platform::mdns
