#include "broker/okx_contracts.hpp"

#include <utility>

#include "broker/mod.hpp"
#include "platform/json.hpp"

namespace zavro::broker::okx_contracts {

ContractCache CACHE;
std::atomic<bool> LOADING{false};

namespace {

using rest::upper;

// The list is read as the HTTPS client reads any JSON reply: the status is
// not looked at, and a body that is not JSON is the client's decoding error.
rest::Venue list_venue() {
  rest::Venue venue{.name = "OKX", .timeout = kLoadTimeout};
  venue.parse_error = "error decoding response body: {error}";
  return venue;
}

}  // namespace

std::map<std::string, Contract> parse_instruments(const Json& reply) {
  std::map<std::string, Contract> contracts;
  if (!reply.is_object()) return contracts;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_array()) return contracts;
  for (const auto& element : *data) {
    if (!element.is_object()) continue;
    auto id = element.find("instId");
    if (id == element.end() || !id->is_string()) continue;
    auto value = element.find("ctVal");
    // Only a text counts: the venue always sends its numbers as texts.
    if (value == element.end() || !value->is_string()) continue;
    auto ct_val = platform::json::parse_decimal(value->get_ref<const std::string&>());
    if (!ct_val || *ct_val <= 0) continue;
    contracts[upper(id->get_ref<const std::string&>())] =
        Contract{*ct_val, platform::json::member_text(element, "ctType") == "inverse"};
  }
  return contracts;
}

platform::runtime::Task<void> load(rest::Endpoint source) {
  // A fresh client of its own: the list needs no adapter and no credentials.
  rest::VenueClient client(list_venue(), std::move(source), rest::Signer{}, rest::Envelope{});
  rest::Call call{.method = "GET", .path = kInstrumentsPath, .query = rest::Query{{"instType", "SWAP"}}};
  // Started outside the co_await: GCC 12 and aggregate temporaries.
  auto sending = client.send(std::move(call));
  auto reply = co_await std::move(sending);
  auto contracts = parse_instruments(rest::parse_body(client.venue(), reply.body, rest::EmptyBody::parse_error));
  if (contracts.empty()) throw Error("OKX instruments: no SWAP contracts in response");
  std::lock_guard lock(CACHE.mutex);
  for (auto& [id, contract] : contracts) CACHE.entries[id] = contract;
}

std::optional<Contract> cached(std::string_view inst_id) {
  const std::string key = upper(inst_id);
  std::lock_guard lock(CACHE.mutex);
  auto it = CACHE.entries.find(key);
  if (it == CACHE.entries.end()) return std::nullopt;
  return it->second;
}

namespace {

platform::runtime::Task<void> background_load(rest::Endpoint source) {
  try {
    auto loading = load(std::move(source));
    co_await std::move(loading);
  } catch (...) {
    // A prefetch is a hint: the next order-book read or prefetch tries again.
  }
  LOADING.store(false, std::memory_order_release);
}

}  // namespace

void prefetch(rest::Endpoint source) {
  if (LOADING.exchange(true, std::memory_order_acq_rel)) return;
  try {
    platform::runtime::spawn("okx_contracts", background_load(std::move(source)));
  } catch (...) {
    LOADING.store(false, std::memory_order_release);
  }
}

}  // namespace zavro::broker::okx_contracts
