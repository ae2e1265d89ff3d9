// libFuzzer target for the rule-list reader. Any input must give a rule list
// or a ReadError, never a crash; a list that reads must write and read back to
// itself, in both layouts and through a generic value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "watcher/types.hpp"

using namespace zavro::watcher::types;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto rules = read_text<std::vector<Rule>>(text);
    if (read_text<std::vector<Rule>>(write_pretty(rules)) != rules) std::abort();
    if (read_text<std::vector<Rule>>(write_compact(rules)) != rules) std::abort();
    if (read_value<std::vector<Rule>>(write_value(rules)) != rules) std::abort();
  } catch (const zavro::watcher::json_rules::ReadError&) {
  }
  // The same text as a generic value, when the JSON parser takes it.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    try {
      read_value<std::vector<Rule>>(value);
    } catch (const zavro::watcher::json_rules::ReadError&) {
    }
  }
  return 0;
}
