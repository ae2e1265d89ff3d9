#pragma once
// A loopback The Odds API (version 4) on a FakeServer: GET
// "/v4/sports/{sport}/odds/" answers the events scripted for the sport, as
// the service's reference shows them (bookmakers with "h2h", "spreads" and
// "totals" markets, decimal prices, commence times in UTC), with the
// "x-requests-remaining", "x-requests-used" and "x-requests-last" headers.
// A request without the right "apiKey" gets the service's 401; once the
// credits are spent, the 401 of a used-up quota.
//
//   fakes::FakeServer server;
//   fakes::FakeOddsApi odds(server, "odds-key");
//   odds.set_events("basketball_nba", {odds_api_examples::nba_game(start_ms)});
//   odds.set_credits(500);
//   odds.odds_requests();

#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

namespace odds_api_examples {
// One bookmaker with its three markets; `home_price` and `away_price` are
// the decimal moneyline prices.
nlohmann::json bookmaker(const std::string& key, const std::string& title, const std::string& last_update,
                         const std::string& home, double home_price, const std::string& away, double away_price);
nlohmann::json event(const std::string& sport_key, const std::string& home, const std::string& away,
                     const std::string& commence_time, nlohmann::json bookmakers);
// Los Angeles Lakers at Boston Celtics with three books (Pinnacle, DraftKings,
// LowVig), last updated one hour before the start.
nlohmann::json nba_game(std::int64_t commence_ms);
// New York Yankees at Boston Red Sox with two books.
nlohmann::json mlb_game(std::int64_t commence_ms);
}  // namespace odds_api_examples

class FakeOddsApi {
 public:
  FakeOddsApi(FakeServer& server, std::string api_key);

  void set_events(const std::string& sport_key, nlohmann::json events);
  // Credits left; each request costs markets × regions, as the service counts.
  void set_credits(std::uint32_t remaining);
  // What the service counts as used so far ("x-requests-used").
  void set_used(std::uint32_t used);
  // The next `count` odds requests get the 429 of the per-second limit
  // (EXCEEDED_FREQ_LIMIT), with the count headers and nothing spent.
  void refuse_for_frequency(std::uint32_t count);
  // Answers every odds request with `reply` until cleared with nullopt.
  void set_override(std::optional<Reply> reply);
  // Holds each answer this long (races, time-outs).
  void set_delay(std::chrono::milliseconds delay);

  std::vector<Request> odds_requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zavro::fakes
