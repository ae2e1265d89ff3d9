/*
 * Asks The Odds API for a sport's moneylines and turns the reply into pairs of prices for one
 * matched game. Control runs from fetch, which sends the request and repeats it once after a
 * frequency refusal, through read_reply, which sorts the reply into one outcome, to extract, which
 * picks the event with event_matches and collects the prices. The service's allowance counts
 * travel beside the outcome, so the caller can settle its own count after a failure too. The
 * endpoint override for tests is the only state shared between calls.
 */
#include "analysis/odds/odds.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "broker/rest.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::analysis::odds {

namespace pj = platform::json;
namespace http = platform::http;

namespace {

constexpr const char* kBaseUrl = "https://api.the-odds-api.com";

broker::rest::TestHosts<Endpoint> g_test_endpoint;

// Null stands for a non-object, a missing key and a value that is not a string alike, so callers
// need one check. The pointer refers into the object itself and is good only while that JSON value
// lives unchanged.
const std::string* text_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}


}  // namespace

Endpoint default_endpoint() { return {kBaseUrl}; }

void use_endpoint_for_tests(std::optional<Endpoint> endpoint) { g_test_endpoint.use(std::move(endpoint)); }

// Every sport other than Nba falls to the baseball key, so a new Sport value needs its own case
// here.
std::string_view sport_key(Sport sport) { return sport == Sport::Nba ? "basketball_nba" : "baseball_mlb"; }

std::optional<std::int64_t> event_matches(const nlohmann::json& event, const MatchedContract& contract) {
  const auto* home = text_member(event, "home_team");
  const auto* away = text_member(event, "away_team");
  if (!home || !away) return std::nullopt;
  const auto home_team = teams::from_oddsapi(contract.sport, *home);
  const auto away_team = teams::from_oddsapi(contract.sport, *away);
  if (!home_team || !away_team) return std::nullopt;
  // Home and away carry no meaning for the match: the contract's target may be either side, as
  // long as both of its teams appear in the event.
  auto plays = [&](const teams::Team& t) { return t == *home_team || t == *away_team; };
  if (!plays(contract.target) || !plays(contract.opponent)) return std::nullopt;
  const auto* commence = text_member(event, "commence_time");
  const auto start = commence ? pj::ms_from_rfc3339(*commence) : std::nullopt;
  if (!start) return std::nullopt;
  // The division drops part seconds before the limit is tested, so a start 129,600,999 ms away
  // counts as 129,600 s and still matches. The distance has no sign: an event before the
  // contract's time ranks like one equally far after it.
  const std::int64_t distance = std::llabs((*start - contract.event_time_ms) / 1000);
  if (distance > kMaxDistanceSeconds) return std::nullopt;
  return distance;
}

// Two teams can meet more than once within the time limit, so the whole list is scanned for the
// nearest start. NoMatchingEvent means no event fits; NoUsableBook means the game was found but no
// bookmaker priced both sides.
ExtractResult extract(const nlohmann::json& events, const MatchedContract& contract, std::int64_t now_ms) {
  const nlohmann::json* chosen = nullptr;
  std::int64_t best = 0;
  if (events.is_array()) {
    for (const auto& event : events) {
      auto distance = event_matches(event, contract);
      // With distances of 14,400 and 0 seconds the second event replaces the first; on a tie the
      // earlier one in the list stays. The pointer kept here refers into events, so nothing is
      // copied.
      if (distance && (!chosen || *distance < best)) {
        chosen = &event;
        best = *distance;
      }
    }
  }
  if (!chosen) return NoMatchingEvent{};

  Extracted out;
  std::optional<std::int64_t> latest;
  const auto bookmakers = chosen->find("bookmakers");
  if (bookmakers != chosen->end() && bookmakers->is_array()) {
    for (const auto& bookmaker : *bookmakers) {
      const auto* key_text = text_member(bookmaker, "key");
      const std::string key = key_text ? *key_text : std::string();
      const auto* title = text_member(bookmaker, "title");
      const nlohmann::json* h2h = nullptr;
      if (auto markets = bookmaker.find("markets"); bookmaker.is_object() && markets != bookmaker.end() &&
                                                    markets->is_array()) {
        for (const auto& market : *markets) {
          const auto* mk = text_member(market, "key");
          if (mk && *mk == "h2h") {
            h2h = &market;
            break;
          }
        }
      }
      // A bookmaker without an h2h market is passed over rather than failing the whole event.
      if (!h2h) continue;
      std::optional<double> target_price, opponent_price;
      if (auto outcomes = h2h->find("outcomes"); outcomes != h2h->end() && outcomes->is_array()) {
        for (const auto& outcome : *outcomes) {
          const auto* name = text_member(outcome, "name");
          std::optional<double> p;
          if (outcome.is_object())
            if (auto it = outcome.find("price"); it != outcome.end() && it->is_number()) p = it->get<double>();
          const auto team = teams::from_oddsapi(contract.sport, name ? *name : std::string());
          if (!team) continue;
          // A later outcome for the same team overwrites the earlier one, even with an empty price
          // when its own is not a number. Outcomes that name neither team are ignored.
          if (*team == contract.target) target_price = p;
          else if (*team == contract.opponent) opponent_price = p;
        }
      }
      // The consensus needs both sides of a book, so half a pair is dropped. This also comes
      // before the time stamp is read: a skipped book cannot make the data look newer than the
      // prices used.
      if (!target_price || !opponent_price) continue;
      out.books.push_back({title ? *title : key, *target_price, *opponent_price, quant::book_class(key)});
      if (const auto* update = text_member(bookmaker, "last_update"))
        if (auto t = pj::ms_from_rfc3339(*update); t && (!latest || *t > *latest)) latest = t;
    }
  }
  if (out.books.empty()) return NoUsableBook{};
  // The newest readable stamp among the accepted books dates the whole set; without one, the
  // caller's current time stands in.
  out.data_as_of = rfc3339_utc(latest ? *latest : now_ms);
  return out;
}

std::uint32_t read_units(const std::optional<std::string>& header) {
  if (!header) return 0;
  std::string_view text = *header;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no plus sign, hence the strip above, and stops at the first character it
  // cannot use, hence the check that it reached the end. "+3" gives 3, while "3.5", "-1" and
  // "4294967296" give 0.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

std::optional<quota::Reported> read_reported(const std::optional<std::string>& used,
                                             const std::optional<std::string>& remaining) {
  if (!used || !remaining) return std::nullopt;
  // Unlike read_units, this keeps an unreadable count apart from a true 0, because a remaining
  // count of 0 is a meaningful answer.
  auto number = [](std::string_view text) -> std::optional<std::uint32_t> {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const auto u = number(*used), r = number(*remaining);
  if (!u || !r) return std::nullopt;
  return quota::Reported{*u, *r};
}

namespace {

// The key masked as sent and as encoded into the query: a reply that echoes
// the request must not carry it into a text the user sees.
std::string masked(std::string text, const std::string& api_key) {
  text = mask_secret(std::move(text), api_key);
  return mask_secret(std::move(text), pj::percent_encode(api_key));
}

FetchResult read_reply(const http::Response& response, const std::string& api_key, const MatchedContract& contract,
                       std::int64_t now_ms) {
  const std::uint32_t units = read_units(response.header("x-requests-last"));
  if (response.ok()) {
    nlohmann::json events;
    try {
      events = platform::json::parse_outside(response.body);
    } catch (const std::exception& e) {
      // The decoder quotes what it read last, which may be the echoed query.
      return FetchError{masked(fmt::format("bad JSON: {}", e.what()), api_key)};
    }
    // A successful status can still carry valid JSON of another shape, which must not pass for an
    // empty list of games.
    if (!events.is_array()) return FetchError{"bad JSON: expected an array of events"};
    auto extracted = extract(events, contract, now_ms);
    if (std::holds_alternative<NoMatchingEvent>(extracted)) return NoMatchingEvent{};
    if (std::holds_alternative<NoUsableBook>(extracted)) return NoUsableBook{};
    // A units value of 0 may mean a missing header; the orchestrator charges at least 1 in that
    // case.
    return Fetched{std::move(std::get<Extracted>(extracted)), units};
  }
  // Masking comes first because both error texts below quote the body.
  const std::string body = masked(response.body, api_key);
  const bool says_usage = ws::unicode_lower(body).find("usage") != std::string::npos;
  if (response.status == 429) {
    // A 429 is the per-second limit unless it says the allowance is used up.
    if (says_usage) return AllowanceSignal{};
    return FrequencyLimit{};
  }
  if (response.status == 401) {
    if (says_usage) return AllowanceSignal{};
    return FetchError{fmt::format("auth error: {}", body)};
  }
  return FetchError{fmt::format("HTTP {}: {}", response.status_text(), body)};
}

}  // namespace

Task<FetchReply> fetch(providers::ProviderId service, std::string api_key, MatchedContract contract,
                       std::int64_t now_ms) {
  if (service != providers::ProviderId::TheOddsApi)
    co_return FetchReply{FetchError{fmt::format("{} client not yet implemented", service.capability().label)}, {}};
  const auto endpoint = g_test_endpoint.get_or(default_endpoint());
  // The query carries the key: failure texts below never hold the address.
  // Only the moneyline is read, and each market asked for costs a credit.
  const auto url = fmt::format("{}/v4/sports/{}/odds/?apiKey={}&regions=us&markets=h2h&oddsFormat=decimal",
                               endpoint.base_url, sport_key(contract.sport), pj::percent_encode(api_key));
  // The empty error only fills the variant until an attempt sets the real outcome.
  FetchReply reply{FetchError{}, std::nullopt};
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) co_await platform::runtime::system_clock().sleep(endpoint.frequency_wait);
    http::Response response;
    try {
      http::HttpClient client({.timeout = endpoint.timeout, .extra_ca_pem = endpoint.extra_ca_pem});
      response = co_await client.get(url);
    } catch (const std::exception& e) {
      // A transport failure ends the fetch without a repeat; counts read from an earlier attempt
      // stay in the reply.
      reply.outcome = FetchError{masked(e.what(), api_key)};
      co_return reply;
    }
    // Read for error statuses too, and replaced only when both headers are readable, so a repeat
    // without them keeps the first reply's counts.
    if (auto reported = read_reported(response.header("x-requests-used"), response.header("x-requests-remaining")))
      reply.reported = reported;
    reply.outcome = read_reply(response, api_key, contract, now_ms);
    // Only a frequency refusal reaches the second attempt; if that is refused as well, the loop
    // ends and FrequencyLimit is the answer.
    if (!std::holds_alternative<FrequencyLimit>(reply.outcome)) break;
  }
  co_return reply;
}

}  // namespace zavro::analysis::odds
