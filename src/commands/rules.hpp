#pragma once
// The page's rule commands: list, save, delete and switch rules. Every
// successful change marks the account snapshot as changed and raises a
// "rule" notification.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::rules {

// The stored rules in file order, in their JSON form.
nlohmann::ordered_json list_rules();
// Checks an indicator rule, captures the baseline price of a percentage-move
// rule that has none, and upserts. `rule` is the command's "rule" argument.
platform::runtime::Task<void> update_rule(platform::AppHandle app, nlohmann::json rule);
// Both refuse an id that no rule has.
void delete_rule(const platform::AppHandle& app, const std::string& id);
void toggle_rule(const platform::AppHandle& app, const std::string& id, bool active);

// The name of the first rule with the id; the id itself when there is none
// or its name is empty.
std::string rule_name(const std::string& id);

void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::rules
