#pragma once
// The local node behind HTTPS on loopback, as the app only talks to HTTPS
// nodes: point a chain's RPC setting at url().

#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"
#include "fakes/local_chain.hpp"
#include "platform/block_on.hpp"

namespace zavro::fakes {

class LocalChainTlsFront {
 public:
  explicit LocalChainTlsFront(const LocalChain& chain) {
    server.on("POST", "/rpc", [&chain](const Request& r) {
      auto rpc = chain.rpc();
      return Reply::json(platform::runtime::block_on(rpc.post(nlohmann::json::parse(r.body))));
    });
  }
  std::string url() const { return server.base_url() + "/rpc"; }
  FakeServer server{Scheme::https};
};

}  // namespace zavro::fakes
