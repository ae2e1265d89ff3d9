/*
 * Resolves the page's platform text to a live-data source and hands it the pairs; both commands
 * share the lookup, so they fail alike for a venue that cannot be served.
 */
#include "commands/stream.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "lib/command_table.hpp"
#include "ws/adapter.hpp"

namespace zavro::commands::stream {

namespace {

// Two separate failures: a text that from_str does not know, and a known platform for which
// ws::dispatch has no source. The callers dereference the result directly, so neither case may
// pass through.
ws::WsAdapterPtr source_for(const std::string& platform) {
  auto id = helix::platform::from_str(platform);
  if (!id) throw std::runtime_error(fmt::format("unknown platform: {}", platform));
  auto source = ws::dispatch(*id);
  if (!source) throw std::runtime_error(fmt::format("ws not supported for {}", platform));
  return std::move(*source);
}

}  // namespace

void ws_subscribe(const platform::AppHandle& app, const std::string& platform, const std::vector<std::string>& pairs) {
  source_for(platform)->subscribe(app, pairs);
}

void ws_unsubscribe(const platform::AppHandle& app, const std::string& platform,
                    const std::vector<std::string>& pairs) {
  source_for(platform)->unsubscribe(app, pairs);
}

void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  using Pairs = std::vector<std::string>;
  table.sync("ws_subscribe", &ws_subscribe, app_handle, arg<std::string>("platform"), arg<Pairs>("pairs"));
  table.sync("ws_unsubscribe", &ws_unsubscribe, app_handle, arg<std::string>("platform"), arg<Pairs>("pairs"));
}

}  // namespace zavro::commands::stream
