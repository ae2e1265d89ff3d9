#pragma once
// The JSON-RPC 2.0 client of one chain: single calls and batches over HTTPS,
// JSON-RPC error objects as RpcError, and the few conversions every on-chain
// reader needs. Nothing here retries or logs: every failure goes back to the
// caller.
//
//   auto rpc = rpc::Rpc::for_chain(*chain_by_id(1), settings.web3_rpc_overrides);
//   auto result = co_await rpc.request("eth_blockNumber", nlohmann::json::array());
//   auto entries = co_await rpc.batch({{"eth_getBalance", {owner, "latest"}}, ...});

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime.hpp"
#include "web3/chains.hpp"
#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"

namespace zavro::platform::http {
class HttpClient;
struct ClientOptions;
}  // namespace zavro::platform::http

namespace zavro::web3::rpc {

using platform::runtime::Task;

// A JSON-RPC error as the system sees it: the error object's message and,
// when it carries some, its revert data. The numeric code is not kept.
class RpcError : public std::runtime_error {
 public:
  explicit RpcError(std::string message, std::optional<std::string> data = std::nullopt);
  // From an error object: "message" when it is a text (else "RPC error");
  // revert data from a hex text "data", or one level deeper in "data"."data".
  static RpcError from_value(const nlohmann::json& error);
  const std::optional<std::string>& data() const { return data_; }

 private:
  std::optional<std::string> data_;
};

// The transaction object of eth_call and eth_estimateGas.
struct CallRequest {
  Address from;
  Address to;
  std::string data;  // calldata bytes
  uint256_t value = 0;
  // {"data", "from", "to", "value"}, all hex texts.
  nlohmann::json to_json() const;
};

// One call's outcome in a batch.
using BatchEntry = std::variant<nlohmann::json, RpcError>;
using RpcCall = std::pair<std::string, nlohmann::json>;  // method, params

class Rpc {
 public:
  inline static constexpr std::chrono::seconds kTimeout{15};

  // A client of `url` with its own HTTP client (15-second time-out).
  explicit Rpc(std::string url);
  // Tests point this at a loopback fake and add its CA.
  Rpc(std::string url, const platform::http::ClientOptions& options);
  ~Rpc();
  Rpc(Rpc&&) noexcept;
  Rpc& operator=(Rpc&&) noexcept;

  // The chain's endpoint, or the override stored under its decimal id when
  // that is an "https://" URL once trimmed; anything else is ignored.
  static Rpc for_chain(const Chain& chain, const std::map<std::string, std::string>& overrides);

  const std::string& url() const { return url_; }

  // One call with id 1: its "result" (null included), or the RpcError of an
  // "error" member, or "RPC reply without result".
  Task<nlohmann::json> request(std::string method, nlohmann::json params);
  // One HTTP request for all calls (ids 0..n-1); entries in call order, a
  // call without a reply being the RpcError "missing reply". Fails as a whole
  // only when the exchange fails or the reply is not an array.
  Task<std::vector<BatchEntry>> batch(std::vector<RpcCall> calls);
  // Posts a ready body and returns the whole reply. "RPC HTTP 429 Too Many
  // Requests" for a status outside 2xx.
  Task<nlohmann::json> post(nlohmann::json body);

 private:
  std::string url_;
  std::unique_ptr<platform::http::HttpClient> client_;
};

// Extra CA certificates (PEM) trusted by every client that for_chain
// builds, so tests can stand a loopback HTTPS node in for a chain. Empty by
// default.
void trust_extra_ca(std::string pem);

// The window tests' local node: while one is installed, every client that
// for_chain builds goes to its URL for its chain, and for every other chain
// to a closed loopback port, so a test run never reaches a public node.
// Installed only from the test environment, with a loopback address.
struct TestNode {
  std::uint64_t chain_id = 0;
  std::string url;
};
void use_node_for_tests(std::optional<TestNode> node);

// A hex quantity: "expected hex quantity" when not a JSON text; "0x" alone
// is 0; "bad quantity {}: {}" for anything else that is not base 16 within
// 256 bits.
uint256_t parse_u256(const nlohmann::json& value);
// Hex data with an optional "0x": "expected hex bytes" or "bad hex bytes: {}".
std::string parse_bytes(const nlohmann::json& value);
// A hex quantity as a double; nothing for a non-hex character.
std::optional<double> hex_to_f64(std::string_view text);
// The params of an eth_call against "latest": [{"to", "data"}, "latest"],
// both lower-case hex.
nlohmann::json eth_call_params(const Address& to, std::string_view data);
// "0x70a08231" and the owner as one word (lower case, left-padded).
std::string balance_of_calldata(std::string_view owner);

}  // namespace zavro::web3::rpc
