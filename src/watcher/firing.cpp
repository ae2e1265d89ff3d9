/*
 * Runs a firing in a fixed order: begin writes to the store, place makes the attempt, finish
 * settles the rule. The Mark from begin carries the stored revision to rearm, which uses it to
 * detect changes made in between. place turns exceptions into Attempt values, so finish can decide
 * from the list of results alone. Store failures in begin and rearm are logged and do not stop the
 * firing.
 */
#include "watcher/firing.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "watcher/executor.hpp"
#include "watcher/loop_support.hpp"
#include "watcher/notify.hpp"
#include "watcher/store.hpp"

namespace zavro::watcher::firing {

namespace {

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
    // This handler must stay ahead of the general one: SendFailure is itself a std::exception, and
    // caught there an unknown outcome would be classed as not placed, which could arm the rule for
    // a second order.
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

platform::runtime::Task<Mark> begin(const types::Rule& rule) {
  // The rule is captured by value because the closure is handed to run_blocking, away from this
  // coroutine. A repeating rule passes through here too, with off false.
  auto write = [rule, off = rule.one_shot]() -> Mark {
    try {
      return Mark{store::begin_firing(rule, off)};
    } catch (const std::exception& e) {
      platform::log::line("watcher", fmt::format("rule {} not updated: {}", rule.id, e.what()));
      // An empty Mark makes rearm return without writing.
      return Mark{};
    }
  };
  co_return co_await platform::runtime::run_blocking(std::move(write));
}

bool rearmed_after_refusal(const types::Rule& rule) { return rule.one_shot && rule.type != "event_trigger"; }

platform::runtime::Task<void> rearm(const types::Rule& rule, const Mark& mark) {
  // Without a revision there is nothing to compare against, so the rule is left as it is.
  if (!rearmed_after_refusal(rule) || !mark.revision) co_return;
  auto write = [id = rule.id, revision = *mark.revision] {
    try {
      store::rearm_unchanged(id, revision);
    } catch (const std::exception& e) {
      platform::log::line("watcher", fmt::format("rule {} not updated: {}", id, e.what()));
    }
  };
  co_await platform::runtime::run_blocking(std::move(write));
}

platform::runtime::Task<void> finish(const platform::AppHandle& app, const types::Rule& rule, const Mark& mark,
                                     const std::vector<Attempt>& attempts, nlohmann::json fired) {
  // Tested before anything else, since one unknown outcome outweighs any success: with one order
  // carried out and one unknown, the rule is still switched off.
  if (any(attempts, Result::unknown)) {
    for (const auto& attempt : attempts)
      if (attempt.result == Result::unknown)
        notify::emit_rich(app, kUnknownTitle, unknown_body(rule.name, attempt.full), "error");
    // Added to the firing's own patch, so the switch-off and the record are written together.
    fired["active"] = false;
    co_await loop::patch(rule.id, std::move(fired));
    co_return;
  }
  // An empty list counts as a completed firing and is recorded. If every attempt was held or not
  // placed, `fired` is dropped and only rearm runs.
  if (attempts.empty() || any(attempts, Result::carried_out)) {
    co_await loop::patch(rule.id, std::move(fired));
    co_return;
  }
  // Nothing placed, and provably so: a one-shot waits for the next crossing.
  co_await rearm(rule, mark);
}

platform::runtime::Task<Result> fire(const platform::AppHandle& app, const types::Rule& rule,
                                     broker::BrokerAdapter& adapter, const types::Action& action,
                                     const settings::AppSettings& settings, double trigger_price,
                                     std::optional<std::vector<types::Highlight>> highlights,
                                     std::string failed_title, nlohmann::json fired) {
  // Has to complete before place, so that the one-shot switch-off precedes the order and the
  // revision predates anything the user changes while it is out.
  const Mark mark = co_await begin(rule);
  std::vector<Attempt> attempts;
  attempts.push_back(
      co_await place(app, adapter, action, rule.name, settings, trigger_price, std::move(highlights)));
  const Attempt& attempt = attempts.back();
  // Only this result is announced here: the gate step has already reported a held order, and
  // finish reports an unknown one.
  if (attempt.result == Result::not_placed)
    notify::emit_rich(app, std::move(failed_title), fmt::format("{}: {}", rule.name, attempt.full), "error");
  co_await finish(app, rule, mark, attempts, std::move(fired));
  co_return attempt.result;
}

}  // namespace zavro::watcher::firing
