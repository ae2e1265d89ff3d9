/*
 * Turns the page's rule commands into calls on watcher::store and announces what changed. A save
 * passes through the record reader, the indicator check and the write check, then may fetch a
 * baseline price, and reaches the store last, so a refused rule leaves the stored ones untouched.
 * Saving, deleting and toggling end in changed(), which runs only once the store call has returned
 * without throwing.
 */
#include "commands/rules.hpp"

#include "broker/order_value.hpp"
#include "commands/record_argument.hpp"
#include "lib/command_table.hpp"
#include "platform/json_reader.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/indicator.hpp"
#include "watcher/loop_support.hpp"
#include "watcher/notify.hpp"
#include "watcher/store.hpp"
#include "watcher/types.hpp"

namespace zavro::commands::rules {

namespace {

using watcher::types::Rule;

// A baseline the rule already carries is kept, so saving it again does not move its reference
// price. True also guarantees that rule.trigger is set, which capture_baseline relies on.
bool needs_baseline(const Rule& rule) {
  if (rule.type != "price_trigger" || !rule.trigger) return false;
  const auto& c = rule.trigger->condition;
  return (c == "change_pct_up" || c == "change_pct_down" || c == "change_pct_any") &&
         !rule.trigger->baseline_price;
}

// Rules of other types pass unchecked; the trigger and its indicator are tested before validate
// because both are dereferenced for it.
void check_indicator(const Rule& rule) {
  if (rule.type != "indicator_trigger") return;
  if (!rule.trigger) throw std::runtime_error("indicator rule has no trigger");
  if (!rule.trigger->indicator) throw std::runtime_error("indicator rule has no indicator");
  if (auto error = watcher::indicator::validate(*rule.trigger->indicator, rule.trigger->condition,
                                                rule.trigger->value))
    throw std::runtime_error(*error);
}

// A silent best effort: a rule saved without a baseline never fires, and
// the user can save it again once the venue answers.
platform::runtime::Task<void> capture_baseline(platform::AppHandle app, Rule& rule) {
  try {
    auto settings = co_await watcher::loop::load_settings(app);
    auto fallback = co_await watcher::loop::default_venue(settings);
    auto venue = watcher::loop::rule_venue(rule.platform, fallback);
    if (!venue) co_return;
    auto adapter = co_await watcher::loop::build_adapter(*venue);
    auto price = co_await adapter->get_price(rule.trigger->asset);
    // Both baseline fields are set after the last await, so a venue that fails midway leaves the
    // rule as it came.
    rule.trigger->baseline_price = broker::order_value::present(price.ask);
    rule.trigger->baseline_set_at = watcher::notify::now_ms();
  } catch (const std::exception&) {
  }
}

void changed(const platform::AppHandle& app, std::string title, std::string name) {
  sync::writer::DIRTY.store(true, std::memory_order_release);
  watcher::notify::emit_rich(app, std::move(title), std::move(name), "rule");
}

}  // namespace

std::string rule_name(const std::string& id) {
  try {
    for (const auto& rule : watcher::store::load()) {
      if (rule.id == id) return rule.name.empty() ? id : rule.name;
    }
  } catch (const std::exception&) {
  }
  // Reached for an unknown id and also when the store cannot be read, so a missing name does not
  // by itself stop a delete or toggle.
  return id;
}

nlohmann::ordered_json list_rules() {
  return nlohmann::ordered_json::parse(watcher::types::write_compact(watcher::store::load()));
}

platform::runtime::Task<void> update_rule(platform::AppHandle app, nlohmann::json value) {
  auto read = [&value] { return watcher::types::read_value<Rule>(std::move(value)); };
  Rule rule = record_argument("update_rule", "rule", read);
  check_indicator(rule);
  if (auto fault = watcher::types::write_fault(rule)) throw std::runtime_error(*fault);
  // Runs after the checks, so a refused rule costs no venue request.
  if (needs_baseline(rule)) co_await capture_baseline(app, rule);
  // Copied out before the rule is moved into the save task.
  std::string name = rule.name;
  auto save = [rule = std::move(rule)]() mutable { watcher::store::upsert(std::move(rule)); };
  co_await platform::runtime::run_blocking(std::move(save));
  changed(app, "Rule saved", std::move(name));
}

void delete_rule(const platform::AppHandle& app, const std::string& id) {
  // Read before the removal; afterwards the lookup would find nothing and the notification would
  // show the bare id.
  const std::string name = rule_name(id);
  // An id that no rule has is not an error: the row the interface still shows
  // for it is stale, and answering as for any delete lets it clear.
  watcher::store::remove(id);
  changed(app, "Rule deleted", name);
}

void toggle_rule(const platform::AppHandle& app, const std::string& id, bool active) {
  const std::string name = rule_name(id);
  watcher::store::set_active(id, active);
  changed(app, active ? "Rule activated" : "Rule paused", name);
}

void register_commands(lib::CommandTable& table) {
  using lib::arg;
  table.sync("list_rules", &list_rules);
  table.async("update_rule", &update_rule, lib::app_handle, arg<nlohmann::json>("rule"));
  table.sync("delete_rule", &delete_rule, lib::app_handle, arg<std::string>("id"));
  table.sync("toggle_rule", &toggle_rule, lib::app_handle, arg<std::string>("id"), arg<bool>("active"));
}

}  // namespace zavro::commands::rules
