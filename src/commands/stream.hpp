#pragma once
// The stream commands: the page subscribes and releases a venue's pairs on
// its live-data source.

#include <string>
#include <vector>

#include "platform/app_handle.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::stream {

// Both fail with "unknown platform: {}" or "ws not supported for {}".
void ws_subscribe(const platform::AppHandle& app, const std::string& platform, const std::vector<std::string>& pairs);
void ws_unsubscribe(const platform::AppHandle& app, const std::string& platform,
                    const std::vector<std::string>& pairs);

void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::stream
