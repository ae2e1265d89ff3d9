#include "watcher/firing.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "watcher/executor.hpp"
#include "watcher/loop_support.hpp"
#include "watcher/notify.hpp"

namespace zavro::watcher::firing {

namespace {

nlohmann::json active_patch(bool active) {
  nlohmann::json changes = nlohmann::json::object();
  changes["active"] = active;
  return changes;
}

bool any(const std::vector<Attempt>& attempts, Result result) {
  return std::any_of(attempts.begin(), attempts.end(), [result](const Attempt& a) { return a.result == result; });
}

}  // namespace

std::string unknown_body(const std::string& rule_name, const std::string& error) {
  return fmt::format(
      "{}: {} \u2014 the venue may have taken the order. The rule is switched off and sends nothing more on its "
      "own: check the venue's open orders and fills before switching it on again.",
      rule_name, error);
}

platform::runtime::Task<Attempt> place(const platform::AppHandle& app, broker::BrokerAdapter& adapter,
                                       const types::Action& action, std::string rule_name,
                                       const settings::AppSettings& settings, double trigger_price,
                                       std::optional<std::vector<types::Highlight>> highlights) {
  Attempt attempt;
  try {
    const bool acted = co_await executor::execute_order(app, adapter, action, std::move(rule_name), settings,
                                                        trigger_price, std::move(highlights));
    attempt.result = acted ? Result::carried_out : Result::held;
  } catch (const executor::SendFailure& e) {
    attempt.result = e.kind == broker::FailureKind::unknown ? Result::unknown : Result::not_placed;
    attempt.message = e.what();
    attempt.full = e.full;
  } catch (const std::exception& e) {
    // Before the order request: nothing reached the venue.
    attempt.result = Result::not_placed;
    attempt.message = e.what();
    attempt.full = broker::error_full_text(e);
  }
  co_return attempt;
}

platform::runtime::Task<void> begin(const types::Rule& rule) {
  if (rule.one_shot) co_await loop::patch(rule.id, active_patch(false));
}

platform::runtime::Task<void> finish(const platform::AppHandle& app, const types::Rule& rule,
                                     const std::vector<Attempt>& attempts, nlohmann::json fired) {
  if (any(attempts, Result::unknown)) {
    for (const auto& attempt : attempts)
      if (attempt.result == Result::unknown)
        notify::emit_rich(app, kUnknownTitle, unknown_body(rule.name, attempt.full), "error");
    fired["active"] = false;
    co_await loop::patch(rule.id, std::move(fired));
    co_return;
  }
  if (attempts.empty() || any(attempts, Result::carried_out)) {
    co_await loop::patch(rule.id, std::move(fired));
    co_return;
  }
  // Nothing placed, and provably so: a one-shot waits for the next crossing.
  if (rule.one_shot) co_await loop::patch(rule.id, active_patch(true));
}

platform::runtime::Task<Result> fire(const platform::AppHandle& app, const types::Rule& rule,
                                     broker::BrokerAdapter& adapter, const types::Action& action,
                                     const settings::AppSettings& settings, double trigger_price,
                                     std::optional<std::vector<types::Highlight>> highlights,
                                     std::string failed_title, nlohmann::json fired) {
  co_await begin(rule);
  std::vector<Attempt> attempts;
  attempts.push_back(
      co_await place(app, adapter, action, rule.name, settings, trigger_price, std::move(highlights)));
  const Attempt& attempt = attempts.back();
  if (attempt.result == Result::not_placed)
    notify::emit_rich(app, std::move(failed_title), fmt::format("{}: {}", rule.name, attempt.full), "error");
  co_await finish(app, rule, attempts, std::move(fired));
  co_return attempt.result;
}

}  // namespace zavro::watcher::firing
