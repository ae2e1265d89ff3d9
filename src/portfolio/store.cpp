/*
 * Keeps templates and sessions as two JSON lists, each guarded by its own mutex. Plain loads turn
 * a failure into an empty list, while edits and session saves go through a stricter load that sets
 * an unreadable file aside before anything is written. The public functions take the lock and the
 * private helpers do not, so a helper must be called with the lock already held.
 */
#include "portfolio/store.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "watcher/notify.hpp"

namespace zavro::portfolio::store {

namespace fs = std::filesystem;
using namespace types;

namespace {

// The mutex is created on first use and is not recursive: a function holding it must not call
// another that takes it.
std::mutex& templates_lock() {
  static std::mutex m;
  return m;
}
std::mutex& sessions_lock() {
  static std::mutex m;
  return m;
}

// Missing and unreadable both yield an empty list, but only an unreadable file has contents worth
// keeping before a write.
enum class FileState { missing, readable, unreadable };

template <class List>
FileState read_list(const fs::path& path, List& out) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return FileState::missing;
  try {
    out = read_text<List>(platform::fs::read_file(path));
    return FileState::readable;
  } catch (const std::exception&) {
    out.clear();
    return FileState::unreadable;
  }
}

template <class List>
List load_list(const platform::AppHandle& app, std::string_view file) {
  List out;
  try {
    read_list(data_path(app, file), out);
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

// Loads for a change: an unreadable file is copied aside under a name of its
// own (an earlier copy is never overwritten) and the user is told where it
// went, rather than losing its records to the write that follows.
template <class List>
List load_for_change(const platform::AppHandle& app, const fs::path& path) {
  List out;
  if (read_list(path, out) != FileState::unreadable) return out;
  const std::string stamp = fmt::format(".unreadable-{}", watcher::notify::now_ms());
  fs::path kept;
  std::error_code ec;
  // Names are tried until one is free: with a stamp of 5 the suffixes are ".unreadable-5", then
  // ".unreadable-5-2", and so on.
  for (int n = 1;; ++n) {
    kept = path;
    kept += n == 1 ? stamp : fmt::format("{}-{}", stamp, n);
    ec.clear();
    if (fs::copy_file(path, kept, fs::copy_options::none, ec)) break;
    // Only a name already taken leads to another try, up to 1000 in all. Other errors throw here,
    // before the caller's write, so the original file stays as it was.
    if (ec != std::errc::file_exists || n >= 1000)
      throw platform::fs::FsError(fmt::format("{} could not be read and could not be copied aside: {}",
                                              path.filename().string(), ec.message()));
  }
  watcher::notify::emit_rich(app, "Portfolio file unreadable",
                             fmt::format("{} could not be read; it was kept as {} and a new file was started.",
                                         path.filename().string(), kept.filename().string()),
                             "error");
  return out;
}

template <class List>
void write_list(const fs::path& path, const List& list) {
  platform::fs::write_file_atomic(path, write_pretty(list));
}

}  // namespace

fs::path data_path(const platform::AppHandle& app, std::string_view file) {
  const fs::path& dir = app.data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw platform::fs::FsError(ec.message());
  return dir / file;
}

TemplateList load_templates(const platform::AppHandle& app) {
  std::lock_guard lock(templates_lock());
  return load_list<TemplateList>(app, kTemplatesFile);
}

SessionList load_sessions(const platform::AppHandle& app) {
  std::lock_guard lock(sessions_lock());
  return load_list<SessionList>(app, kSessionsFile);
}

void save_templates(const platform::AppHandle& app, const TemplateList& templates) {
  std::lock_guard lock(templates_lock());
  write_list(data_path(app, kTemplatesFile), templates);
}

void update_templates(const platform::AppHandle& app, const std::function<void(TemplateList&)>& change) {
  // The lock is held while `change` runs, so `change` must not call the template functions of this
  // store, which would lock it again. If `change` throws, the write is skipped and the lock is
  // released.
  std::lock_guard lock(templates_lock());
  const fs::path path = data_path(app, kTemplatesFile);
  auto list = load_for_change<TemplateList>(app, path);
  change(list);
  write_list(path, list);
}

void delete_template(const platform::AppHandle& app, const std::string& id) {
  // An id that matches nothing is no error; the list is still written back.
  update_templates(app, [&](TemplateList& list) {
    std::erase_if(list, [&](const AllocationTemplate& t) { return t.id == id; });
  });
}

void order_sessions(SessionList& sessions) {
  // Start times are compared as text, which matches time order only while they share one format.
  // Stability keeps sessions with equal times in their existing order, so one just put in front
  // stays ahead.
  std::stable_sort(sessions.begin(), sessions.end(), [](const RebalanceSession& a, const RebalanceSession& b) {
    return a.started_at > b.started_at;
  });
  if (sessions.size() > kMaxSessions) sessions.resize(kMaxSessions);
}

void save_session(const platform::AppHandle& app, const RebalanceSession& session) {
  std::lock_guard lock(sessions_lock());
  const fs::path path = data_path(app, kSessionsFile);
  auto list = load_for_change<SessionList>(app, path);
  auto same = std::find_if(list.begin(), list.end(), [&](const RebalanceSession& s) { return s.id == session.id; });
  if (same != list.end()) {
    *same = session;
  } else {
    list.insert(list.begin(), session);
  }
  // Sorting must come before the cut, so that the oldest go. A new session older than 100 stored
  // ones is therefore dropped at once.
  order_sessions(list);
  write_list(path, list);
}

std::optional<RebalanceSession> get_session(const platform::AppHandle& app, const std::string& id) {
  // The list is this call's own copy, so the match can be moved out of it. A failed load looks the
  // same as an unknown id.
  for (auto& s : load_sessions(app))
    if (s.id == id) return std::move(s);
  return std::nullopt;
}

}  // namespace zavro::portfolio::store
