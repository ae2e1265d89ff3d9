/*
 * Answers the odds path of two sports from one shared state that the test scripts through the
 * setters. Each request is recorded first, then meets the frequency refusals, the scripted
 * override, the API key, the credits and the parameters in that order, and the first one that
 * applies decides the answer. Only a request that passes them all spends credits and gets the
 * events. Setters and routes take the same mutex, so a test may change the script while the server
 * is answering. The example builders hold no state and only produce events to pass to
 * set_events().
 */
#include "fakes/fake_odds_api.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>


#include <fmt/format.h>

#include "platform/json.hpp"

namespace zavro::fakes {

using Json = nlohmann::json;

namespace odds_api_examples {

// Only the moneyline prices come from the caller. The spread is fixed at -4.5 for the home side
// and 4.5 for the away side, and the total at 229.5, whatever the sport.
Json bookmaker(const std::string& key, const std::string& title, const std::string& last_update,
               const std::string& home, double home_price, const std::string& away, double away_price) {
  return Json{{"key", key},
              {"title", title},
              {"last_update", last_update},
              {"markets", Json::array({
                              {{"key", "h2h"},
                               {"last_update", last_update},
                               {"outcomes", Json::array({{{"name", home}, {"price", home_price}},
                                                         {{"name", away}, {"price", away_price}}})}},
                              {{"key", "spreads"},
                               {"last_update", last_update},
                               {"outcomes", Json::array({{{"name", home}, {"price", 1.91}, {"point", -4.5}},
                                                         {{"name", away}, {"price", 1.91}, {"point", 4.5}}})}},
                              {{"key", "totals"},
                               {"last_update", last_update},
                               {"outcomes", Json::array({{{"name", "Over"}, {"price", 1.87}, {"point", 229.5}},
                                                         {{"name", "Under"}, {"price", 1.95}, {"point", 229.5}}})}},
                          })}};
}

Json event(const std::string& sport_key, const std::string& home, const std::string& away,
           const std::string& commence_time, Json bookmakers) {
  // The id is a hash of teams and start time, so the same game gets the same id again within a
  // run. std::hash may differ between library implementations, so tests should not spell the id
  // out.
  return Json{{"id", fmt::format("{:x}", std::hash<std::string>{}(home + away + commence_time))},
              {"sport_key", sport_key},
              {"sport_title", sport_key == "basketball_nba" ? "NBA" : "MLB"},
              {"commence_time", commence_time},
              {"home_team", home},
              {"away_team", away},
              {"bookmakers", std::move(bookmakers)}};
}

namespace {
// "2026-12-17T23:30:00Z": the service's own form.
std::string service_time(std::int64_t ms) {
  // The first 19 characters are the date, the "T" and the time down to seconds. Any fraction and
  // the zone suffix are cut off, and "Z" is put back.
  auto text = platform::json::rfc3339_from_ms(ms);
  return text.substr(0, 19) + "Z";
}
}  // namespace

Json nba_game(std::int64_t commence_ms) {
  const auto updated = service_time(commence_ms - 3'600'000);
  const std::string home = "Boston Celtics", away = "Los Angeles Lakers";
  return event("basketball_nba", home, away, service_time(commence_ms),
               Json::array({bookmaker("pinnacle", "Pinnacle", updated, home, 1.80, away, 2.10),
                            bookmaker("draftkings", "DraftKings", updated, home, 1.75, away, 2.15),
                            bookmaker("lowvig", "LowVig.ag", updated, home, 1.82, away, 2.08)}));
}

Json mlb_game(std::int64_t commence_ms) {
  // 1'800'000 ms is 30 minutes: a game at 23:05:00 was last updated at 22:35:00.
  const auto updated = service_time(commence_ms - 1'800'000);
  const std::string home = "Boston Red Sox", away = "New York Yankees";
  return event("baseball_mlb", home, away, service_time(commence_ms),
               Json::array({bookmaker("fanduel", "FanDuel", updated, home, 2.05, away, 1.83),
                            bookmaker("betmgm", "BetMGM", updated, home, 2.00, away, 1.87)}));
}

}  // namespace odds_api_examples

// Each route holds a shared pointer to this state, so it stays valid for a late request even after
// the FakeOddsApi object is gone.
struct FakeOddsApi::State {
  mutable std::mutex mutex;
  std::string api_key;
  std::map<std::string, Json> events;
  std::uint32_t remaining = 500;
  std::uint32_t used = 0;
  std::optional<Reply> override_reply;
  std::chrono::milliseconds delay{0};
  std::uint32_t frequency_refusals = 0;
  std::vector<Request> requests;
};

FakeOddsApi::FakeOddsApi(FakeServer& server, std::string api_key) : state_(std::make_shared<State>()) {
  state_->api_key = std::move(api_key);
  for (const char* sport : {"basketball_nba", "baseball_mlb"}) {
    const std::string path = fmt::format("/v4/sports/{}/odds/", sport);
    server.on("GET", path, [state = state_, sport = std::string(sport)](const Request& request) {
      Reply reply;
      {
        // Held until the reply is built, so the credit check and the spending are one step and two
        // parallel requests cannot both take the last credits. The delay is only noted in the
        // reply, not waited for here.
        std::lock_guard lock(state->mutex);
        // Recorded before any check, so odds_requests() lists refused requests too.
        state->requests.push_back(request);
        reply.delay = state->delay;
        auto query = [&request](const char* k) {
          auto it = request.query.find(k);
          return it == request.query.end() ? std::string() : it->second;
        };
        // The service's cost: markets × regions.
        auto count = [](const std::string& list) {
          // Commas plus one: "h2h,spreads,totals" has two commas and counts 3. The empty list is
          // handled apart because it would otherwise count 1.
          return list.empty() ? std::uint32_t{0}
                              : static_cast<std::uint32_t>(std::count(list.begin(), list.end(), ',') + 1);
        };
        // Three markets in two regions cost 6. A missing list makes the product 0, which is raised
        // to 1, so with no credits left such a request gets the quota answer and not the 422.
        const std::uint32_t kCost = std::max<std::uint32_t>(1, count(query("markets")) * count(query("regions")));
        if (state->frequency_refusals > 0) {
          --state->frequency_refusals;
          reply = Reply::json({{"message", "Request frequency limit exceeded: 30 API calls per second. "
                                           "Slow down the rate of requests."},
                               {"error_code", "EXCEEDED_FREQ_LIMIT"},
                               {"details_url", "https://the-odds-api.com/liveapi/guides/v4/api-error-codes.html"}},
                              429);
          // The counts are reported unchanged and the last cost is 0, since a refusal for
          // frequency spends nothing.
          reply.headers = {{"x-requests-remaining", std::to_string(state->remaining)},
                           {"x-requests-used", std::to_string(state->used)},
                           {"x-requests-last", "0"}};
          // Assigning the 429 replaced the whole reply, its delay included, so the delay is set
          // again before this early return.
          reply.delay = state->delay;
          return reply;
        }
        if (state->override_reply) {
          // A copy, so the script stays in place for later requests. Its own delay gives way to
          // the one from set_delay(), and neither key nor credits are looked at.
          auto r = *state->override_reply;
          r.delay = state->delay;
          return r;
        }
        if (query("apiKey") != state->api_key) {
          reply = Reply::json({{"message", "API key is not valid or has been deactivated."},
                               {"error_code", "INVALID_KEY"},
                               {"details_url", "https://the-odds-api.com/liveapi/guides/v4/api-error-codes.html"}},
                              401);
        } else if (state->remaining < kCost) {
          // With 2 credits left, a request that costs 3 ends here and the 2 remain.
          reply = Reply::json({{"message", "Usage quota has been reached. Upgrade your plan to get more usage."},
                               {"error_code", "OUT_OF_USAGE_CREDITS"},
                               {"details_url", "https://the-odds-api.com/liveapi/guides/v4/api-error-codes.html"}},
                              401);
        } else if (query("regions").empty() || query("oddsFormat") != "decimal") {
          reply = Reply::json({{"message", "Invalid regions or odds format."}, {"error_code", "INVALID_PARAMS"}}, 422);
        } else {
          // The branch above has ruled out a cost larger than the rest, so this unsigned
          // subtraction cannot wrap. From 500, a cost of 3 leaves 497.
          state->remaining -= kCost;
          state->used += kCost;
          auto it = state->events.find(sport);
          // A sport with no scripted events gets an empty array and is charged all the same.
          reply = Reply::json(it == state->events.end() ? Json::array() : it->second);
          reply.headers = {{"x-requests-remaining", std::to_string(state->remaining)},
                           {"x-requests-used", std::to_string(state->used)},
                           {"x-requests-last", std::to_string(kCost)}};
        }
        reply.delay = state->delay;
      }
      return reply;
    });
  }
}

void FakeOddsApi::set_events(const std::string& sport_key, Json events) {
  std::lock_guard lock(state_->mutex);
  // Replaces the sport's whole list. Only the two sport keys routed in the constructor are ever
  // looked up.
  state_->events[sport_key] = std::move(events);
}

void FakeOddsApi::set_credits(std::uint32_t remaining) {
  std::lock_guard lock(state_->mutex);
  state_->remaining = remaining;
}

void FakeOddsApi::refuse_for_frequency(std::uint32_t count) {
  std::lock_guard lock(state_->mutex);
  // Sets the number still to refuse and does not add to it, so 0 ends the refusals early.
  state_->frequency_refusals = count;
}

void FakeOddsApi::set_used(std::uint32_t used) {
  std::lock_guard lock(state_->mutex);
  state_->used = used;
}

void FakeOddsApi::set_override(std::optional<Reply> reply) {
  std::lock_guard lock(state_->mutex);
  state_->override_reply = std::move(reply);
}

void FakeOddsApi::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

std::vector<Request> FakeOddsApi::odds_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace zavro::fakes
