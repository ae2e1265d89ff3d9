// The process-wide cache of OKX swap contracts: parsing, merging loads,
// lookups in any letter case, and one background prefetch at a time.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/mod.hpp"
#include "broker/okx_contracts.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/task_failure.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"

namespace zavro::broker::okx_contracts {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The path carries no query, while the recorded target further down ends in "?instType=SWAP", so a
// route registered on the fake matches whatever query follows.
constexpr const char* kList = "/api/v5/public/instruments";

Json list(Json rows) { return {{"code", "0"}, {"msg", ""}, {"data", std::move(rows)}}; }

// Both values are Json rather than strings so that a row can carry a wrong type, such as the bare
// number 0.01 or null, and exercise the parser's type checks.
Json swap(const char* id, Json ct_val, Json ct_type) {
  return {{"instType", "SWAP"}, {"instId", id}, {"ctVal", std::move(ct_val)}, {"ctType", std::move(ct_type)}};
}

class ContractCacheTest : public ::testing::Test {
 protected:
  // CACHE outlives every fixture, so entries left by one test would break the exact comparisons in
  // the next.
  void SetUp() override {
    std::lock_guard lock(CACHE.mutex);
    CACHE.entries.clear();
  }
  rest::Endpoint source() const { return {venue.base_url(), fakes::TestCa::get().ca_pem()}; }
  // Returns a copy made under the lock, so matchers can walk the map without holding the mutex a
  // load needs.
  static std::map<std::string, Contract> entries() {
    std::lock_guard lock(CACHE.mutex);
    return CACHE.entries;
  }
  // An explicit wait for the background load to end.
  static bool wait_until_idle() {
    // The deadline turns a flag that never clears into a failed assertion at the call site instead
    // of a hung test run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (LOADING.load(std::memory_order_acquire)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The test framework builds a new fixture for each test, so request counts start at zero.
  fakes::FakeServer venue{fakes::Scheme::https};
};

TEST(OkxContractParsing, KeepsTextValuesAboveZero) {
  // A lower-case id is stored in upper case, a null or capitalised "Inverse" type counts as not
  // inverse, and a row without a usable id or a positive text value is dropped. Of the two
  // BTC-USDT-SWAP rows the later wins, giving 0.02.
  auto parsed = parse_instruments(list({swap("BTC-USDT-SWAP", "0.01", "linear"), swap("BTC-USD-SWAP", "100", "inverse"),
                                        swap("ETH-USD-SWAP", "10", "Inverse"), swap("btc-usdc-swap", "0.0001", nullptr),
                                        swap("A-SWAP", 0.01, "linear"), swap("B-SWAP", "", "linear"),
                                        swap("C-SWAP", "0", "linear"), swap("D-SWAP", "-1", "linear"),
                                        {{"ctVal", "1"}}, {{"instId", 5}, {"ctVal", "1"}}, "row",
                                        swap("BTC-USDT-SWAP", "0.02", "linear")}));
  // The pairs stand in key order: "BTC-USD-SWAP" comes before "BTC-USDC-SWAP" because '-' sorts
  // before 'C'.
  EXPECT_THAT(parsed, ElementsAre(Pair("BTC-USD-SWAP", Contract{100, true}), Pair("BTC-USDC-SWAP", Contract{0.0001, false}),
                                  Pair("BTC-USDT-SWAP", Contract{0.02, false}),
                                  Pair("ETH-USD-SWAP", Contract{10, false})));
  // A "data" that is an object, missing or empty, or a top level that is an array, gives an empty
  // result and no exception.
  for (const char* odd : {R"({"data":{}})", R"({})", R"([])", R"({"data":[]})"})
    EXPECT_TRUE(parse_instruments(Json::parse(odd)).empty()) << odd;
}

TEST_F(ContractCacheTest, LoadsMergeAndLookupsIgnoreCase) {
  {
    std::lock_guard lock(CACHE.mutex);
    // This entry is absent from both replies below, so its survival proves that a load merges
    // instead of replacing the map.
    CACHE.entries["KEPT-SWAP"] = {1, false};
  }
  venue.on("GET", kList, fakes::Reply::json(list({swap("btc-usdt-swap", "0.01", "linear")})));
  platform::runtime::block_on(load(source()));
  EXPECT_EQ(cached("BTC-USDT-SWAP"), (Contract{0.01, false}));
  EXPECT_EQ(cached("btc-usdt-swap"), (Contract{0.01, false}));
  EXPECT_EQ(cached("ETH-USDT-SWAP"), std::nullopt);
  // Taken after the three lookups: a count of one shows that cached() answers from memory and
  // sends nothing, even on a miss.
  const auto seen = venue.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/v5/public/instruments?instType=SWAP");
  EXPECT_EQ(seen[0].header("x-simulated-trading"), std::nullopt);
  EXPECT_EQ(seen[0].header("ok-access-key"), std::nullopt);

  // The status is not looked at; a newer value replaces, the rest stays.
  venue.on("GET", kList, fakes::Reply::json(list({swap("BTC-USDT-SWAP", "0.1", "linear")}), 500));
  platform::runtime::block_on(load(source()));
  EXPECT_THAT(entries(), ElementsAre(Pair("BTC-USDT-SWAP", Contract{0.1, false}), Pair("KEPT-SWAP", Contract{1, false})));
}

TEST_F(ContractCacheTest, AFailedLoadLeavesTheCache) {
  {
    std::lock_guard lock(CACHE.mutex);
    CACHE.entries["KEPT-SWAP"] = {1, false};
  }
  // A well-formed reply with no rows counts as a failure, not as a successful load of nothing.
  venue.on("GET", kList, fakes::Reply::json(list(Json::array())));
  EXPECT_EQ(test::failure_of(load(source())), "OKX instruments: no SWAP contracts in response");
  venue.on("GET", kList, fakes::Reply::text("<html>down</html>", 503));
  // The parser's complaint about '<' surfaces instead of the 503, because the body is parsed
  // whatever the status.
  EXPECT_EQ(test::failure_of(load(source())),
            "error decoding response body: [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
            "error while parsing value - invalid literal; last read: '<'");
  EXPECT_THAT(entries(), ElementsAre(Pair("KEPT-SWAP", Contract{1, false})));
}

TEST_F(ContractCacheTest, OnePrefetchAtATime) {
  platform::runtime::start();
  // The delay keeps the first load in flight while the second prefetch is called and the flag is
  // read. Without it the first could finish early, and the second call would send a request of its
  // own.
  venue.on("GET", kList,
           fakes::Reply{.status = 200, .body = list({swap("BTC-USDT-SWAP", "0.01", "linear")}).dump(),
                        .delay = std::chrono::milliseconds(200)});
  prefetch(source());
  prefetch(source());
  EXPECT_TRUE(LOADING.load());
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(venue.request_count(), 1u);
  EXPECT_EQ(cached("BTC-USDT-SWAP"), (Contract{0.01, false}));

  // A failed prefetch reports nothing and lets the next one start.
  venue.on("GET", kList, fakes::Reply::json(list(Json::array())));
  prefetch(source());
  // If a failed load left LOADING set, this wait would time out and the later prefetch would be
  // skipped.
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(venue.request_count(), 2u);
  venue.on("GET", kList, fakes::Reply::json(list({swap("ETH-USDT-SWAP", "0.1", "linear")})));
  prefetch(source());
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(venue.request_count(), 3u);
  EXPECT_EQ(cached("eth-usdt-swap"), (Contract{0.1, false}));
}

}  // namespace
}  // namespace zavro::broker::okx_contracts
