#include "analysis/orchestrator/orchestrator.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "analysis/cache.hpp"
#include "analysis/config.hpp"
#include "analysis/market_data/market_data.hpp"
#include "analysis/odds/odds.hpp"
#include "analysis/providers.hpp"
#include "analysis/quota.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/settings.hpp"

namespace zavro::analysis::orchestrator {

Remembered REMEMBERED;

namespace {

namespace keychain = vault::keychain_backend;
using nlohmann::json;
using providers::ProviderId;

// A run repeats after an allowance signal, or when another analysis took
// the last unit between the check and the request; each repeat finds one
// service exhausted, so a few always suffice.
constexpr int kMaxRuns = 4;

bool keyed(ProviderId id) { return keychain::has_key(id.as_str()); }

Result from_cache(const cache::CachedAnalysis& entry, std::int64_t now) {
  return {entry.result, true, entry.data_as_of, cache::age_minutes(entry, now)};
}

std::optional<std::string> key_of(std::string_view item) {
  try {
    return keychain::get_key(item);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The odds request, and the unit it held settled by what the reply said:
// the service's own count when it gave one, else the units it cost (at
// least 1); a used-up allowance spends the whole limit.
Task<odds::FetchResult> fetch_and_settle(const platform::AppHandle& app, ProviderId service, std::string key,
                                         matching::MatchedContract contract, Clock& clock) {
  auto reply = co_await odds::fetch(service, std::move(key), std::move(contract), clock.now_ms());
  quota::Settlement settlement;
  settlement.reported = reply.reported;
  if (std::holds_alternative<odds::AllowanceSignal>(reply.outcome)) {
    settlement.amount = service.capability().quota.limit;
    settlement.spent = true;
  } else if (const auto* fetched = std::get_if<odds::Fetched>(&reply.outcome)) {
    settlement.amount = std::max<std::uint32_t>(fetched->units, 1);
  }
  quota::settle(app, service, settlement, clock);
  co_return std::move(reply.outcome);
}

Task<AnalyzeOutcome> run(const platform::AppHandle& app, const std::string& ticker,
                         const std::optional<std::string>& choice, const std::optional<std::string>& platform,
                         Clock& clock, int run_number) {
  // The contract, read from its market.
  const bool polymarket = platform && *platform == "polymarket_us";
  // Each read in a statement of its own: a co_await inside ?: miscompiles
  // with this compiler.
  market_data::MarketResult read;
  if (polymarket) read = co_await market_data::fetch_polymarket_us_market(ticker);
  else read = co_await market_data::fetch_kalshi_market(ticker);
  if (auto* failure = std::get_if<market_data::Failure>(&read)) {
    if (failure->no_client) co_return Unavailable{failure->text};
    co_return Unavailable{fmt::format("Couldn't load the contract: {}", failure->text)};
  }
  const json market = std::get<json>(std::move(read));

  // The game the contract is about; a contract matched to none is unsupported.
  auto match = polymarket ? matching::deterministic_match_polymarket(market) : matching::deterministic_match(market);
  if (auto* reason = std::get_if<std::string>(&match)) co_return Unsupported{*reason};
  const auto contract = std::get<matching::MatchedContract>(std::move(match));

  // A fresh cached result is answered at once and costs nothing.
  if (auto entry = cache::get_fresh_by_contract(app, ticker, clock.now_ms())) co_return from_cache(*entry, clock.now_ms());

  // The odds services with a key: the primary, then a backup distinct from it.
  const auto odds_config = config::load(app).odds;
  std::optional<ProviderId> primary;
  if (odds_config.primary && keyed(*odds_config.primary)) primary = odds_config.primary;
  for (auto it = odds_config.enabled.begin(); !primary && it != odds_config.enabled.end(); ++it)
    if (keyed(*it)) primary = *it;
  for (ProviderId id : {ProviderId::TheOddsApi, ProviderId::SportsGameOdds, ProviderId::OddsPapi})
    if (!primary && keyed(id)) primary = id;
  if (!primary) co_return NoProvider{};
  const ProviderId P = *primary;
  std::optional<ProviderId> backup;
  if (odds_config.backup && *odds_config.backup != P && keyed(*odds_config.backup)) backup = odds_config.backup;

  // Which source to use: the user's choice now, or the one remembered from before.
  const auto n = clock.now_ms();
  std::optional<ResolvedChoice> resolved;
  if (choice == "backup") resolved = ResolvedChoice::Backup;
  else if (choice == "cache") resolved = ResolvedChoice::Cache;
  else resolved = recall(DataType::Odds, n);

  // Asked for the cache: the newest cached result, of any age.
  if (resolved == ResolvedChoice::Cache) {
    if (auto entry = cache::get_stale_fallback(app, ticker)) {
      remember(DataType::Odds, ResolvedChoice::Cache, n + 1000 * quota::status(app, P, clock).reset_seconds);
      co_return from_cache(*entry, clock.now_ms());
    }
  }

  // The service to ask, unless its allowance is spent: then the cache, or an offer of the backup.
  const bool on_backup = resolved == ResolvedChoice::Backup && backup;
  const ProviderId S = on_backup ? *backup : P;
  if (quota::is_exhausted(app, S, clock)) {
    const bool alternative = backup && *backup != S && !quota::is_exhausted(app, *backup, clock);
    const auto entry = cache::get_stale_fallback(app, ticker);
    if (on_backup || !alternative) {
      if (entry) co_return from_cache(*entry, clock.now_ms());
      co_return Unavailable{kAllExhausted};
    }
    const auto status = quota::status(app, S, clock);
    co_return QuotaExhausted{std::string(S.capability().label), status.reset_label, status.reset_seconds,
                             std::string(backup->capability().label),
                             entry ? std::optional(cache::age_minutes(*entry, clock.now_ms())) : std::nullopt};
  }

  // The service's key; a move to the backup is remembered until the primary's allowance resets.
  if (on_backup)
    remember(DataType::Odds, ResolvedChoice::Backup, n + 1000 * quota::status(app, P, clock).reset_seconds);
  const auto key = key_of(S.as_str());
  if (!key) co_return NoProvider{};

  // The odds, holding one unit of the allowance while in flight.
  auto again = [&]() -> Task<AnalyzeOutcome> {
    if (run_number + 1 >= kMaxRuns) co_return Unavailable{kAllExhausted};
    co_return co_await run(app, ticker, std::nullopt, platform, clock, run_number + 1);
  };
  if (!quota::reserve(app, S, clock)) co_return co_await again();
  auto fetched = co_await fetch_and_settle(app, S, *key, contract, clock);
  if (std::holds_alternative<odds::AllowanceSignal>(fetched)) co_return co_await again();
  if (!std::holds_alternative<odds::Fetched>(fetched)) {
    if (std::holds_alternative<odds::FrequencyLimit>(fetched)) co_return Unavailable{kTooFrequent};
    if (std::holds_alternative<odds::NoMatchingEvent>(fetched)) co_return Unsupported{kNoLine};
    if (std::holds_alternative<odds::NoUsableBook>(fetched)) co_return Unavailable{kNoBook};
    co_return Unavailable{fmt::format("Odds provider error: {}", std::get<odds::FetchError>(fetched).text)};
  }
  auto& odds = std::get<odds::Fetched>(fetched);

  // The books' consensus against the contract's price.
  quant::QuantResult q;
  try {
    q = quant::compute({odds.odds.books, contract.yes_price});
  } catch (const quant::QuantError& e) {
    co_return Unavailable{e.what()};
  }

  // The language model chosen in the settings, and its key.
  const auto settings = watcher::settings::load(app);
  std::optional<ai::Provider> provider;
  try {
    provider = ai::Provider::from_str(settings.ai_provider);
  } catch (const std::exception&) {
    co_return Unavailable{kNoAiAccount};
  }
  const auto ai_key = key_of(provider->vault_item());
  if (!ai_key) co_return Unavailable{fmt::format("No API key for {}. Add it in Settings.", provider->vault_item())};

  // The model's explanation of the numbers.
  const auto data_as_of = odds.odds.data_as_of;
  auto payload = build_payload(ticker, market, contract, q, data_as_of);
  // Named first: a braced temporary inside a co_await expression is
  // destroyed twice by this compiler.
  llm::ProviderSettings provider_settings{*provider, *ai_key, settings.gemini_thinking_budget};
  const auto result = co_await llm::synthesize(std::move(provider_settings), std::move(payload), q);
  const json result_json = json(nlohmann::ordered_json(result));

  // Kept for the next request; a failed write only costs a cache hit.
  try {
    cache::put(app, {ticker, data_as_of, rfc3339_utc(clock.now_ms()), rfc3339_utc(contract.event_time_ms), result_json});
  } catch (const std::exception&) {
  }
  co_return Result{result_json, false, data_as_of, std::nullopt};
}

}  // namespace

std::optional<ResolvedChoice> recall(DataType type, std::int64_t now_ms) {
  std::lock_guard lock(REMEMBERED.mutex);
  auto it = REMEMBERED.choices.find(std::string(display_name(type)));
  if (it == REMEMBERED.choices.end()) return std::nullopt;
  if (it->second.second > now_ms) return it->second.first;
  REMEMBERED.choices.erase(it);
  return std::nullopt;
}

void remember(DataType type, ResolvedChoice choice, std::int64_t expiry_ms) {
  std::lock_guard lock(REMEMBERED.mutex);
  REMEMBERED.choices[std::string(display_name(type))] = {choice, expiry_ms};
}

void reset_for_tests() {
  std::lock_guard lock(REMEMBERED.mutex);
  REMEMBERED.choices.clear();
}

llm::AnalysisPayload build_payload(const std::string& ticker, const json& market,
                                   const matching::MatchedContract& contract, const quant::QuantResult& q,
                                   const std::string& data_as_of) {
  double volume = 0;
  if (market.is_object()) {
    if (auto it = market.find("volume_24h_fp"); it != market.end() && it->is_number()) volume = it->get<double>();
    else if (auto v = market.find("volume_24h"); v != market.end() && v->is_number()) volume = v->get<double>();
  }
  llm::AnalysisPayload p;
  p.contract = {ticker,
                contract.title,
                std::string(label(contract.sport)),
                rfc3339_utc(contract.event_time_ms),
                contract.yes_price,
                contract.no_price,
                contract.bid_ask_spread,
                volume};
  p.quant_analysis = llm::QuantAnalysisView::from_quant(q);
  p.context_data = {nullptr, {}, nullptr, data_as_of};
  return p;
}

Task<AnalyzeOutcome> analyze(platform::AppHandle app, std::string ticker, std::optional<std::string> choice,
                             std::optional<std::string> platform, Clock& clock) {
  co_return co_await run(app, ticker, choice, platform, clock, 0);
}

void to_json(nlohmann::ordered_json& j, const AnalyzeOutcome& outcome) {
  using OJ = nlohmann::ordered_json;
  auto opt = [](const auto& v) { return v ? OJ(*v) : OJ(); };
  j = OJ::object();
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Result>) {
          j["kind"] = "result";
          j["result"] = OJ(o.result);
          j["cached"] = o.cached;
          j["data_as_of"] = o.data_as_of;
          j["cache_age_minutes"] = opt(o.cache_age_minutes);
        } else if constexpr (std::is_same_v<T, Unsupported>) {
          j["kind"] = "unsupported";
          j["reason"] = o.reason;
        } else if constexpr (std::is_same_v<T, QuotaExhausted>) {
          j["kind"] = "quota_exhausted";
          j["provider_label"] = o.provider_label;
          j["reset_label"] = o.reset_label;
          j["reset_seconds"] = o.reset_seconds;
          j["backup_label"] = opt(o.backup_label);
          j["cache_age_minutes"] = opt(o.cache_age_minutes);
        } else if constexpr (std::is_same_v<T, NoProvider>) {
          j["kind"] = "no_provider";
          j["data_type"] = o.data_type;
        } else {
          j["kind"] = "unavailable";
          j["reason"] = o.reason;
        }
      },
      outcome);
}

}  // namespace zavro::analysis::orchestrator
