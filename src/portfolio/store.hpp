#pragma once
// The two files of the rebalancer in the application data directory:
// "portfolio_templates.json" (templates, in insertion order) and
// "rebalance_sessions.json" (runs, newest first, at most 100). Each is read
// and written whole; every change is a read-modify-write under the file's
// own lock, so concurrent changes never overwrite one another.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"
#include "portfolio/types.hpp"

namespace zavro::portfolio::store {

inline constexpr std::string_view kTemplatesFile = "portfolio_templates.json";
inline constexpr std::string_view kSessionsFile = "rebalance_sessions.json";
inline constexpr std::size_t kMaxSessions = 100;

// The file's path in the data directory, which is created when missing.
// Throws platform::fs::FsError.
std::filesystem::path data_path(const platform::AppHandle& app, std::string_view file);

// Empty on any failure (missing, unreadable, not a list of records).
types::TemplateList load_templates(const platform::AppHandle& app);
types::SessionList load_sessions(const platform::AppHandle& app);

// Throws with the system's message.
void save_templates(const platform::AppHandle& app, const types::TemplateList& templates);
void delete_template(const platform::AppHandle& app, const std::string& id);
// Replaces the stored session of the same id in place, or puts it in front;
// then orders by started_at, newest first, and keeps the newest 100.
void save_session(const platform::AppHandle& app, const types::RebalanceSession& session);
std::optional<types::RebalanceSession> get_session(const platform::AppHandle& app, const std::string& id);

// Loads the templates, lets `change` edit them and writes the result, all
// under the templates lock. A file that exists but does not read is first
// kept beside itself as "{name}.unreadable", so its records are never lost.
void update_templates(const platform::AppHandle& app, const std::function<void(types::TemplateList&)>& change);

// Sorts stably by started_at, descending byte order, and cuts to 100.
void order_sessions(types::SessionList& sessions);

}  // namespace zavro::portfolio::store
