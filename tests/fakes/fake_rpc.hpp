#pragma once
// A loopback JSON-RPC 2.0 node for chain tests, on the fake server. Calls
// are answered from a script keyed by (method, to, calldata); single calls
// and batches; batch replies can come back reversed or with elements left
// out; whole requests can be answered with an HTTP status instead.
//
//   fakes::FakeRpcNode node;                          // HTTPS with the test CA
//   web3::rpc::trust_extra_ca(fakes::TestCa::get().ca_pem());
//   node.on("eth_getBalance", fakes::RpcAnswer::ok("0x1"));
//   node.on("eth_call", usdc, calldata, fakes::RpcAnswer::fail("execution reverted", "0x08c379a0"));
//   overrides["1"] = node.url();
//
// "to" is params[0]["to"] for eth_call and eth_estimateGas and params[0]
// for every other method (an address or a hash); "to" and calldata compare
// without regard to letter case; an empty one matches anything. The most
// specific script wins; an unscripted call gets error -32601.

#include <chrono>
#include <functional>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct RpcAnswer {
  nlohmann::json result = nullptr;
  std::optional<nlohmann::json> error;  // the whole error object
  bool omit = false;                    // leave the call out of a batch reply

  static RpcAnswer ok(nlohmann::json result);
  // {"code": code, "message": message, "data": data_hex when given}.
  static RpcAnswer fail(std::string message, std::optional<std::string> data_hex = std::nullopt, int code = 3);
  static RpcAnswer missing();
};

struct RpcCall {
  std::string method;
  nlohmann::json params;
  nlohmann::json id;
  std::string to;    // as matched, lower case
  std::string data;  // as matched, lower case
};

class FakeRpcNode {
 public:
  explicit FakeRpcNode(Scheme scheme = Scheme::https);

  // The endpoint, "{base}/rpc".
  std::string url() const;

  void on(std::string method, RpcAnswer answer);
  void on(std::string method, std::string to, RpcAnswer answer);
  void on(std::string method, std::string to, std::string data, RpcAnswer answer);
  // Answers calls to `to` by running `answer` on each (on the node's thread,
  // with the node locked: it must not call back into the node). A contract
  // played by the test, where a fixed script per calldata would not do.
  void on_call(std::string method, std::string to, std::function<RpcAnswer(const RpcCall&)> answer);

  // Answers every request with this status and body until set back to 0.
  void http_status(unsigned status, std::string body = {});
  // Answers every request with this body verbatim (status 200) until reset.
  void raw_reply(std::optional<std::string> body);
  // Holds every reply this long.
  void latency(std::chrono::milliseconds delay);
  // Batch replies list their elements last call first.
  void reverse_batches(bool reverse);
  // Runs on the node's own thread when a request arrives, before it is
  // answered (a test can hold the reply back until other nodes are asked).
  void on_arrival(std::function<void()> hook);

  // Every call received, in order (batch members one by one).
  std::vector<RpcCall> calls() const;
  std::vector<RpcCall> calls_of(const std::string& method) const;
  // HTTP requests received.
  std::size_t http_requests() const;
  FakeServer& server() { return server_; }

 private:
  struct Script {
    std::string method, to, data;
    RpcAnswer answer;
    std::function<RpcAnswer(const RpcCall&)> compute;
  };
  Reply handle(const Request& request);
  nlohmann::json answer_one(const nlohmann::json& call, bool& omit);

  mutable std::mutex mutex_;
  std::vector<Script> scripts_;
  std::vector<RpcCall> calls_;
  unsigned status_ = 0;
  std::string status_body_;
  std::optional<std::string> raw_;
  std::chrono::milliseconds latency_{0};
  bool reverse_ = false;
  std::function<void()> arrival_;
  FakeServer server_;  // last: its thread calls handle() until it is gone
};

}  // namespace zavro::fakes
