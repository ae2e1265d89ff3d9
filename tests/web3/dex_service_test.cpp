// The pieces the DEX service clients share: reading wide integers from
// replies, the request spacing and the bounded cache.

#include "web3/dex_service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zavro::web3::dex_service {
namespace {

using namespace std::chrono_literals;

// These tests drive the shared helpers without a network or a real wait. Integers and bodies are
// parsed from literals, the cache is handed its time points by the caller, and the pacer reads a
// fake clock while the test polls the io_context by hand. Time therefore moves just where a test
// moves it, so exact millisecond results can be asserted.
TEST(DexServiceTest, ReadsUnsignedIntegersOfEveryBase) {
  // The largest accepted value, 2^256 - 1; the hex and decimal rows one above it must give nullopt
  // instead of wrapping to 0.
  const uint256_t max = max_uint(256);
  struct Row {
    Json value;
    std::optional<uint256_t> expected;
  };
  const std::vector<Row> rows = {
      {"1000000", uint256_t(1000000)},
      {"0x0", uint256_t(0)},
      {"0XfF", uint256_t(255)},
      {"0o17", uint256_t(15)},
      {"0B101", uint256_t(5)},
      {42, uint256_t(42)},
      {"0x" + std::string(64, 'f'), max},
      {"0x1" + std::string(64, '0'), std::nullopt},  // 2^256
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936", std::nullopt},
      {-1, std::nullopt},
      {1.5, std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"0b102", std::nullopt},
      {" 1", std::nullopt},
      {"-1", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(u256_field(row.value), row.expected) << row.value.dump();
}

TEST(DexServiceTest, NonJsonBodyReadsAsNull) {
  // An unparsable body, such as a gateway's HTML page, must come back as a null value, not as an
  // exception.
  EXPECT_TRUE(body_json("<html>502</html>").is_null());
  EXPECT_TRUE(body_json("").is_null());
  EXPECT_EQ(body_json(R"({"a":1})")["a"], 1);
}

// The arguments are references held across the suspension, so pacer, clock and vector must outlive
// the coroutine.
Task<void> pass(Pacer& pacer, platform::runtime::Clock& clock, std::vector<std::int64_t>& at) {
  co_await pacer.wait();
  at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic().time_since_epoch()).count());
}

TEST(DexServiceTest, PacerReleasesWaitersOneAtATimeAtTheGap) {
  platform::runtime::FakeClock clock;
  const auto start =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic().time_since_epoch()).count();
  boost::asio::io_context ctx;
  std::vector<std::int64_t> at;
  {
    Pacer pacer(clock, 220ms);
    for (int i = 0; i < 3; ++i) boost::asio::co_spawn(ctx, pass(pacer, clock, at), boost::asio::detached);
    ctx.poll();
    ASSERT_EQ(at.size(), 1u);  // the first goes at once
    clock.advance(219ms);
    // A context that has run out of work stays stopped, and poll() would then run nothing until
    // restart().
    ctx.restart();
    ctx.poll();
    EXPECT_EQ(at.size(), 1u);
    clock.advance(1ms);
    ctx.restart();
    ctx.poll();
    EXPECT_EQ(at.size(), 2u);
    clock.advance(220ms);
    ctx.restart();
    ctx.poll();
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[1] - at[0], 220);
    EXPECT_EQ(at[2] - at[1], 220);

    // Once the gap has passed a caller goes without waiting.
    clock.advance(500ms);
    boost::asio::co_spawn(ctx, pass(pacer, clock, at), boost::asio::detached);
    ctx.restart();
    ctx.poll();
    ASSERT_EQ(at.size(), 4u);
    // 219 + 1 + 220 + 500 = 940 ms after the start, so the fourth caller was released with no
    // added gap.
    EXPECT_EQ(at[3] - start, 940);
  }
}

TEST(DexServiceTest, CacheSweepsExpiredEntriesAndKeepsToItsCap) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  TimedCache<int> timed(10s, 100);
  // Fifty entries stay under the cap of 100, so age alone can remove them.
  for (int i = 0; i < 50; ++i) timed.put("old" + std::to_string(i), t0, i);
  timed.put("new", t0 + 10s, 1);  // the others are 10 whole seconds old now
  EXPECT_EQ(timed.size(), 1u);
  EXPECT_FALSE(timed.find("old0"));

  TimedCache<int> capped(0s, 3);  // no lifetime: only the cap bounds it
  for (int i = 0; i < 5; ++i) capped.put(std::to_string(i), t0 + std::chrono::seconds(i), i);
  // Keys "2", "3" and "4" remain: the fourth put drops "0" and the fifth drops "1", oldest first.
  EXPECT_EQ(capped.size(), 3u);
  EXPECT_FALSE(capped.find("0"));
  EXPECT_FALSE(capped.find("1"));
  ASSERT_TRUE(capped.find("4"));
  EXPECT_EQ(capped.find("4")->value, 4);
}

}  // namespace
}  // namespace zavro::web3::dex_service
