/*
 * Plays the exchange endpoint by rebuilding, from the request body alone, the digest the client
 * should have signed, and recovering the signer from it. An approveAgent action must be signed by
 * an account given to add_user, and it binds an agent address to that account. Every other action
 * must be signed by a bound agent, so a test adds the user, has the client approve an agent, and
 * then trades. One mutex guards all scripted answers and records.
 */
#include "fakes/fake_hyperliquid.hpp"

#include <algorithm>
#include <array>

#include "platform/crypto.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_int.hpp"
#include "web3/evm_sign.hpp"
#include "web3/hyperliquid_mp.hpp"

namespace zavro::fakes {

namespace {

using nlohmann::json;
using web3::hyperliquid::Mp;

// The venue's own order of map entries, across every action it takes.
constexpr std::array kKeyOrder = {"type", "orders", "cancels", "grouping", "builder", "asset", "isCross", "leverage",
                                  "a", "b", "p", "s", "r", "t", "c", "o", "cloid", "limit", "trigger", "tif",
                                  "isMarket", "triggerPx", "tpsl", "f"};

// A key missing from the table gets the table's size, 24, and so sorts after all known keys.
std::size_t rank(const std::string& key) {
  auto it = std::find(kKeyOrder.begin(), kKeyOrder.end(), key);
  return static_cast<std::size_t>(it - kKeyOrder.begin());
}

// Rebuilds the action in the form that is hashed, where a different entry order or number type
// would give another digest and so another signer.
Mp to_mp(const json& v) {
  if (v.is_string()) return Mp(v.get<std::string>());
  if (v.is_boolean()) return Mp(v.get<bool>());
  // Parsed JSON holds non-negative integers as unsigned. Negative numbers, fractions and nulls
  // match no branch and reach the throw below.
  if (v.is_number_unsigned()) return Mp(v.get<std::uint64_t>());
  if (v.is_array()) {
    Mp::Array items;
    for (const auto& item : v) items.push_back(to_mp(item));
    return Mp::array(std::move(items));
  }
  if (v.is_object()) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    // The JSON object hands out its keys alphabetically, so the sent order is lost and must be
    // restored. In an order, "r" comes before "s" alphabetically, but ranks 12 and 11 put "s"
    // first. The stable sort leaves unknown keys in alphabetical order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return rank(a) < rank(b); });
    Mp::Map entries;
    for (const auto& k : keys) entries.emplace_back(k, to_mp(v[k]));
    return Mp::map(std::move(entries));
  }
  // Ends up as a 422 through the catch in handle().
  throw std::invalid_argument("not an action value");
}

// Going through an integer pads r and s to full words even when the client drops leading zeros. A
// missing part throws.
web3::Signature signature_of(const json& s) {
  web3::Signature sig;
  sig.r = web3::to_word(web3::u256_from_hex(s.at("r").get<std::string>()));
  sig.s = web3::to_word(web3::u256_from_hex(s.at("s").get<std::string>()));
  sig.v = s.at("v").get<int>();
  return sig;
}

// Built here from the request, independently of the client's own builder.
json approve_agent_typed_data(const json& action) {
  // The domain uses the chain the request names, in hex: "0xa4b1" becomes "42161". A client that
  // signs for one chain and names another is recovered as a different address.
  const auto chain_id = web3::u256_from_hex(action.at("signatureChainId").get<std::string>());
  return json{
      {"types",
       {{"EIP712Domain",
         json::array({{{"name", "name"}, {"type", "string"}},
                      {{"name", "version"}, {"type", "string"}},
                      {{"name", "chainId"}, {"type", "uint256"}},
                      {{"name", "verifyingContract"}, {"type", "address"}}})},
        {"HyperliquidTransaction:ApproveAgent",
         json::array({{{"name", "hyperliquidChain"}, {"type", "string"}},
                      {{"name", "agentAddress"}, {"type", "address"}},
                      {{"name", "agentName"}, {"type", "string"}},
                      {{"name", "nonce"}, {"type", "uint64"}}})}}},
      {"primaryType", "HyperliquidTransaction:ApproveAgent"},
      {"domain",
       {{"name", "HyperliquidSignTransaction"},
        {"version", "1"},
        {"chainId", web3::to_dec(chain_id)},
        {"verifyingContract", "0x0000000000000000000000000000000000000000"}}},
      {"message",
       {{"hyperliquidChain", action.at("hyperliquidChain")},
        {"agentAddress", action.at("agentAddress")},
        {"agentName", action.at("agentName")},
        {"nonce", action.at("nonce")}}}};
}

// Takes the raw hash bytes and hexes them itself. Source and chain id are constants, so a
// signature made with other values recovers to an address that is not a known agent.
json agent_typed_data(const std::string& connection_id) {
  return json{{"types",
               {{"EIP712Domain",
                 json::array({{{"name", "name"}, {"type", "string"}},
                              {{"name", "version"}, {"type", "string"}},
                              {{"name", "chainId"}, {"type", "uint256"}},
                              {{"name", "verifyingContract"}, {"type", "address"}}})},
                {"Agent", json::array({{{"name", "source"}, {"type", "string"}},
                                       {{"name", "connectionId"}, {"type", "bytes32"}}})}}},
              {"primaryType", "Agent"},
              {"domain",
               {{"name", "Exchange"},
                {"version", "1"},
                {"chainId", 1337},
                {"verifyingContract", "0x0000000000000000000000000000000000000000"}}},
              {"message", {{"source", "a"}, {"connectionId", "0x" + platform::crypto::hex_encode(connection_id)}}}};
}

// Hashes the encoded action, the nonce and a vault marker, in that order.
std::string l1_connection_id(const json& body) {
  std::string buffer = to_mp(body.at("action")).encode();
  const auto nonce = body.at("nonce").get<std::uint64_t>();
  // Eight bytes, most significant first: nonce 258 ends in 01 02 after six zero bytes.
  for (int i = 7; i >= 0; --i) buffer.push_back(static_cast<char>((nonce >> (8 * i)) & 0xff));
  // The key must be present and null; leaving it out is refused as well. The contains() test has
  // to come first, because indexing a const object with a missing key is undefined.
  if (!body.contains("vaultAddress") || !body["vaultAddress"].is_null()) throw std::invalid_argument("vault trading");
  // The single zero byte says that no vault address follows.
  buffer.push_back('\0');
  return platform::crypto::keccak256(buffer);
}

// Refusals of a well-formed request are told through the body's status field, unlike the 422 for a
// body that cannot be read.
Reply err(const std::string& text) { return Reply::json(json{{"status", "err"}, {"response", text}}); }

}  // namespace

FakeHyperliquid::FakeHyperliquid(Scheme scheme) : server_(scheme) {
  server_.on("POST", "/exchange", [this](const Request& request) { return handle(request); });
}

// Matters only for approveAgent, which looks the signer up here; adding an account twice changes
// nothing.
void FakeHyperliquid::add_user(const web3::Address& account) {
  std::lock_guard lock(mutex_);
  users_.push_back(account);
}

// Stays in force for every request until cleared with nullopt.
void FakeHyperliquid::reply_with(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  override_ = std::move(reply);
}

// While a status is set, orders get it unchanged and no order id is used up.
void FakeHyperliquid::order_status(std::optional<json> status) {
  std::lock_guard lock(mutex_);
  order_status_ = std::move(status);
}

void FakeHyperliquid::cancel_status(std::optional<json> status) {
  std::lock_guard lock(mutex_);
  cancel_status_ = std::move(status);
}

// With several agents approved for one user, returns the first one the map yields.
std::optional<web3::Address> FakeHyperliquid::approved_agent(const web3::Address& user) const {
  std::lock_guard lock(mutex_);
  for (const auto& [agent, owner] : agent_to_user_) {
    if (owner == user) return agent;
  }
  return std::nullopt;
}

std::vector<json> FakeHyperliquid::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<web3::Address> FakeHyperliquid::signers() const {
  std::lock_guard lock(mutex_);
  return signers_;
}

// The lock is held for the whole request, so requests are handled one at a time and an approval is
// complete before the next one is judged.
Reply FakeHyperliquid::handle(const Request& request) {
  std::lock_guard lock(mutex_);
  const json body = json::parse(request.body, nullptr, false);
  // Recorded ahead of the override and all checks, so received() also lists refused requests, but
  // not text that fails to parse.
  if (!body.is_discarded()) received_.push_back(body);
  // Skips signature recovery, so signers() gains no entry for an overridden request.
  if (override_) return *override_;
  if (body.is_discarded() || !body.is_object())
    return Reply::text("Failed to deserialize the JSON body into the target type", 422);
  try {
    const json& action = body.at("action");
    const auto type = action.at("type").get<std::string>();
    const auto sig = signature_of(body.at("signature"));
    if (type == "approveAgent") {
      const auto signer = web3::recover_signer(web3::eip712::digest(approve_agent_typed_data(action)), sig);
      // Recorded before the deposit check, so a test can see who signed a refused approval.
      signers_.push_back(signer);
      if (std::find(users_.begin(), users_.end(), signer) == users_.end())
        return err("Must deposit before performing actions. User: " + signer.hex());
      // Keyed by agent, so approving the same agent again under another user moves it to that
      // user.
      agent_to_user_[web3::Address::parse(action.at("agentAddress").get<std::string>())] = signer;
      return Reply::json(json{{"status", "ok"}, {"response", {{"type", "default"}}}});
    }
    // Recovery from altered content generally yields some other address instead of failing, so a
    // wrongly built hash shows up as an unknown wallet below.
    const auto signer = web3::recover_signer(web3::eip712::digest(agent_typed_data(l1_connection_id(body))), sig);
    signers_.push_back(signer);
    if (!agent_to_user_.contains(signer)) return err("User or API Wallet " + signer.hex() + " does not exist.");
    if (type == "order") {
      // One status is returned per request, however many orders it carries.
      json status = order_status_ ? *order_status_ : json::object({{"resting", json::object({{"oid", next_oid_++}})}});
      json data = json::object({{"statuses", json::array({status})}});
      return Reply::json(json{{"status", "ok"}, {"response", json::object({{"type", "order"}, {"data", data}})}});
    }
    if (type == "cancel") {
      json status = cancel_status_ ? *cancel_status_ : json("success");
      json data = json::object({{"statuses", json::array({status})}});
      return Reply::json(json{{"status", "ok"}, {"response", json::object({{"type", "cancel"}, {"data", data}})}});
    }
    // Any other action type is accepted once its agent is known, without its fields being
    // examined.
    return Reply::json(json{{"status", "ok"}, {"response", {{"type", "default"}}}});
  } catch (const std::exception&) {
    // Missing fields, wrong types and values to_mp cannot encode all end here.
    return Reply::text("Failed to deserialize the JSON body into the target type", 422);
  }
}

}  // namespace zavro::fakes
