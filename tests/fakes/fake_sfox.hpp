#pragma once
// A loopback sFOX venue: the venue's "/v1/" REST paths and the chart-data
// "/candlesticks" path on one FakeServer, answering with bodies shaped like
// the venue's published examples. Every REST request must carry
// "Authorization: Bearer {key}"; a missing or wrong key gets the venue's
// refusal, 401 {"error":"invalid api key"}, and is listed in rejections().
// The chart-data service is public: a request to it carrying any
// Authorization header is refused the same way (no key may leak there).
//
//   fakes::FakeServer server{fakes::Scheme::https};
//   fakes::FakeSFox sfox(server, {});
//
// State: open orders (a limit order placed adds one; DELETE removes it),
// the trade history and the balance rows. Pairs: pairs().

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct FakeSFoxAccount {
  std::string api_key = "test-api-key";
};

class FakeSFox {
 public:
  FakeSFox(FakeServer& server, FakeSFoxAccount account);
  FakeSFox(const FakeSFox&) = delete;
  FakeSFox& operator=(const FakeSFox&) = delete;

  std::vector<std::string> rejections() const;
  // The bodies of the orders placed, parsed, with the path they went to.
  struct Placed {
    std::string path;
    nlohmann::json body;
  };
  std::vector<Placed> placed() const;
  std::vector<nlohmann::json> open_orders() const;

  void set_balances(nlohmann::json balances);
  void add_trade(nlohmann::json trade);
  // The chart-data rows served from now on (the service's own shape, the
  // "pair" member filled from the request); two hourly rows until set.
  void set_candles(nlohmann::json rows);

  static const std::vector<std::string>& pairs();
  // The first id the fake gives a placed order.
  static constexpr long long kFirstOrderId = 701;

 private:
  // True when the request carries the account's bearer key.
  bool authorised(const Request& request);
  void install();

  FakeServer& server_;
  FakeSFoxAccount account_;
  mutable std::mutex mutex_;
  std::vector<std::string> rejections_;
  std::vector<Placed> placed_;
  nlohmann::json balances_;
  std::vector<nlohmann::json> open_;
  std::vector<nlohmann::json> trades_;
  nlohmann::json candles_;
  long long next_order_ = kFirstOrderId;
};

}  // namespace zavro::fakes
