#pragma once
// The page side of the shell's command and event bridge, kept free of GTK so
// that its rules can be tested on their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zavro::platform::window::bridge {

inline constexpr std::string_view kScheme = "helix";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kHandler = "helix";  // window.webkit.messageHandlers.helix
inline constexpr std::string_view kE2eReport = "e2e_report";

// One posted {token, id, cmd, args}.
struct PageMessage {
  std::string token;
  std::int64_t id = 0;
  std::string cmd;
  nlohmann::json args;
};

// Nothing when the text is not a well-formed message.
std::optional<PageMessage> parse_message(std::string_view text);

// True only for the application's own page: scheme "helix", host "app",
// nothing else (no user, no port).
bool is_own_uri(std::string_view uri);

// The asset path of an own URI: "helix://app/a/b.js?x#y" gives "/a/b.js".
std::string asset_path(std::string_view uri);

// The script injected at document start into the top frame of the own page:
// defines window.__HELIX__ {invoke, listen} and keeps `token` in a closure.
std::string bridge_script(std::string_view token);

// Scripts the shell evaluates to settle a call and to deliver an event. The
// values are written as ASCII-only JSON with their members in the order they
// hold.
std::string settle_script(std::int64_t id, bool ok, const nlohmann::ordered_json& value);
std::string emit_script(std::string_view event, const nlohmann::ordered_json& payload);

// "Command {} not found".
std::string not_found(std::string_view cmd);

}  // namespace zavro::platform::window::bridge
