#pragma once
// A loopback Hyperliquid exchange endpoint ("POST /exchange") that checks
// signatures the way the venue does: it rebuilds what was signed from the
// request alone, recovers the signer, and refuses a signer it does not know.
//
//   fakes::FakeHyperliquid venue;
//   web3::hyperliquid::http::use_endpoint(venue.base_url(), fakes::TestCa::get().ca_pem());
//   venue.add_user(account);   // an account that has deposited
//   ... approve an agent, then trade with it ...
//   venue.approved_agent(account);   venue.signers();
//
// "approveAgent" must be signed by a known user (else "Must deposit before
// performing actions. User: 0x…"); every other action by an agent approved
// for some user (else "User or API Wallet 0x… does not exist."). Maps of an
// action are hashed in the venue's own key order, so an action whose
// entries were added in another order fails the check like on the venue.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"
#include "web3/evm_address.hpp"

namespace zavro::fakes {

class FakeHyperliquid {
 public:
  explicit FakeHyperliquid(Scheme scheme = Scheme::https);

  std::string base_url() const { return server_.base_url(); }

  void add_user(const web3::Address& account);
  // Answers every request with this reply instead (HTTP failure forms).
  void reply_with(std::optional<Reply> reply);
  // The one status an accepted order or cancel action is answered with
  // (the venue's per-order result: "filled", "error"...); nullopt: a
  // resting order with a fresh oid, a cancel's "success".
  void order_status(std::optional<nlohmann::json> status);
  void cancel_status(std::optional<nlohmann::json> status);

  std::optional<web3::Address> approved_agent(const web3::Address& user) const;
  // Request bodies received, in order.
  std::vector<nlohmann::json> received() const;
  // The signer recovered from each request, in order.
  std::vector<web3::Address> signers() const;
  FakeServer& server() { return server_; }

 private:
  Reply handle(const Request& request);

  mutable std::mutex mutex_;
  std::vector<web3::Address> users_;
  std::map<web3::Address, web3::Address> agent_to_user_;
  std::vector<nlohmann::json> received_;
  std::vector<web3::Address> signers_;
  std::optional<Reply> override_;
  std::optional<nlohmann::json> order_status_;
  std::optional<nlohmann::json> cancel_status_;
  std::uint64_t next_oid_ = 1000;
  FakeServer server_;  // last: its thread calls handle() until it is gone
};

}  // namespace zavro::fakes
