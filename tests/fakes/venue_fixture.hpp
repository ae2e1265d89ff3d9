#pragma once
// The base of every venue adapter test: a TLS fake venue trusted through the
// test CA, a frozen clock, fixed credentials, the adapter built against the
// fake, and a runner for the table of failure forms every adapter answers.
//
//   class OkxTest : public fakes::VenueFixture<OkxAdapter> {
//    protected:
//     std::unique_ptr<OkxAdapter> make_adapter(broker::rest::Endpoint endpoint, Clock& clock) override {
//       return std::make_unique<OkxAdapter>(kKey, kSecret, kPassphrase, "demo", std::move(endpoint), clock);
//     }
//   };
//   TEST_F(OkxTest, BalanceFailures) {
//     auto rows = fakes::reply_failures("/api/v5/account/balance", "OKX HTTP {}: {}",
//                                       "OKX response parse error: {} — body: {}");
//     rows.push_back({"refusal", fakes::Reply::json({{"code", "50113"}, {"msg", "Invalid Sign"}}),
//                     "OKX error 50113: Invalid Sign"});
//     expect_failures("GET", "/api/v5/account/balance", rows,
//                     [](OkxAdapter& a) -> Task<void> { co_await a.get_balances(); });
//   }

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/rest.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/task_failure.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/runtime.hpp"

namespace zavro::fakes {

// Fixed credentials of venue tests. The failure runner checks that no
// message ever shows one of them.
inline constexpr const char* kTestKey = "test-api-key";
inline constexpr const char* kTestSecret = "test-api-secret";
inline constexpr const char* kTestPassphrase = "test-passphrase";

// The frozen clock's time: 2024-01-01T00:00:00.000Z.
inline constexpr std::int64_t kFrozenMs = 1'704'067'200'000;

// The adapters' time-out against the fake: loopback answers in
// milliseconds, and the time-out row waits this long.
inline constexpr std::chrono::milliseconds kTestTimeout{1000};

// One failure form: what the fake answers, and the exact message. In the
// message "{base}" stands for the fake's base URL.
struct FailureRow {
  std::string name;
  Reply reply;
  std::string message;
};

// The failures every adapter meets alike, for a request to `path`: a 503
// with an HTML body, a 200 whose body is not JSON, an empty 200 (left out
// for a venue that reads it as null), a time-out and a dropped connection.
// The forms are the venue's texts as its description quotes them, each with
// two "{}": status line and body, reader's message and body.
std::vector<FailureRow> reply_failures(std::string_view path, std::string_view status_form,
                                       std::string_view parse_form,
                                       broker::rest::EmptyBody empty = broker::rest::EmptyBody::parse_error);

// The messages of the JSON reader for the bodies reply_failures uses.
inline constexpr const char* kHtmlParseMessage =
    "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
    "invalid literal; last read: '<'";
inline constexpr const char* kEmptyParseMessage =
    "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
    "unexpected end of input; expected '[', '{', or a literal";

template <typename Adapter>
class VenueFixture : public ::testing::Test {
 protected:
  using Clock = platform::runtime::Clock;
  template <typename T = void>
  using Task = platform::runtime::Task<T>;
  using Operation = std::function<Task<void>(Adapter&)>;

  // Each venue test names its adapter here.
  virtual std::unique_ptr<Adapter> make_adapter(broker::rest::Endpoint endpoint, Clock& clock) = 0;

  // The fake's base URL, the test CA and the short time-out.
  broker::rest::Endpoint endpoint() const {
    return broker::rest::Endpoint{venue.base_url(), TestCa::get().ca_pem(), kTestTimeout};
  }

  // Built on first use, so a test may script the fake before.
  Adapter& adapter() {
    if (!adapter_) adapter_ = make_adapter(endpoint(), clock);
    return *adapter_;
  }

  template <typename T>
  T run(Task<T> task) {
    return platform::runtime::block_on(std::move(task));
  }

  // Scripts each row's reply for `method` and `path`, runs `operation` and
  // expects the row's exact message, with no credential in it.
  void expect_failures(const std::string& method, const std::string& path, const std::vector<FailureRow>& rows,
                       const Operation& operation) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      venue.on(method, path, row.reply);
      std::string expected = row.message;
      for (auto at = expected.find("{base}"); at != std::string::npos; at = expected.find("{base}"))
        expected.replace(at, 6, venue.base_url());
      const std::string message = test::failure_of(operation(adapter()));
      EXPECT_EQ(message, expected);
      for (const char* secret : {kTestSecret, kTestPassphrase})
        EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr(secret)));
    }
  }

  // The last request the fake received.
  Request last_request() const {
    auto seen = venue.requests();
    if (seen.empty()) {
      ADD_FAILURE() << "the fake venue received no request";
      return {};
    }
    return seen.back();
  }

  FakeServer venue{Scheme::https};
  platform::runtime::FakeClock clock{kFrozenMs};

 private:
  std::unique_ptr<Adapter> adapter_;  // last: goes before the clock and the fake
};

}  // namespace zavro::fakes
