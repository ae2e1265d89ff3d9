#include "watcher/store.hpp"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "watcher/notify.hpp"

namespace zavro::watcher::store {

namespace {

using types::Rule;

struct PathState {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
  std::optional<platform::AppHandle> app;  // for telling the user about a file moved aside
};

PathState& state() {
  static PathState s;
  return s;
}

// Held from the read to the end of the write of every change, and by plain
// loads, so that a load never sees a change half made by this process.
std::mutex& file_lock() {
  static std::mutex m;
  return m;
}

std::optional<platform::AppHandle> app_handle() {
  std::lock_guard lock(state().mutex);
  return state().app;
}

struct FileRead {
  std::shared_ptr<const std::vector<Rule>> rules;
  bool unreadable = false;  // present but not a rule list
};

// The file as last read or written, known by its identity: every write
// renames a new file into place, so a changed file always has a new inode or
// time stamp. The loops load the whole file every pass; parsing it only when
// it changed keeps a pass over thousands of rules cheap.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  off_t size = 0;
  bool operator==(const Identity&) const = default;
};

struct Cache {
  std::filesystem::path path;
  Identity identity;
  FileRead read;
};

std::optional<Cache>& cache() {  // guarded by file_lock()
  static std::optional<Cache> c;
  return c;
}

std::optional<Identity> identity_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                  st.st_size};
}

const std::shared_ptr<const std::vector<Rule>>& no_rules() {
  static const auto empty = std::make_shared<const std::vector<Rule>>();
  return empty;
}

FileRead read_file(const std::filesystem::path& file) {
  const auto identity = identity_of(file);
  if (!identity) return {no_rules(), false};
  if (auto& c = cache(); c && c->path == file && c->identity == *identity) return c->read;
  std::optional<std::string> text;
  try {
    text = platform::fs::read_file_if_exists(file);
  } catch (const platform::fs::FsError& e) {
    throw StoreError(e.what());
  }
  if (!text) return {no_rules(), false};
  FileRead read;
  try {
    // Not const itself, so that a change can take the list over (load_for_change).
    read.rules = std::make_shared<std::vector<Rule>>(types::read_text<std::vector<Rule>>(*text));
  } catch (const std::exception&) {
    read = {no_rules(), true};
  }
  cache() = Cache{file, *identity, read};
  return read;
}

// The written list becomes the cached one, so it is taken over, not copied.
void write_rules(const std::filesystem::path& file, std::vector<Rule>&& rules) {
  std::string text;
  try {
    text = types::write_pretty(rules);
  } catch (const std::exception& e) {
    throw StoreError(e.what());
  }
  try {
    platform::fs::write_file_atomic(file, text);
  } catch (const platform::fs::FsError& e) {
    cache().reset();
    throw StoreError(e.what());
  }
  if (const auto identity = identity_of(file)) {
    cache() = Cache{file, *identity, {std::make_shared<std::vector<Rule>>(std::move(rules)), false}};
  } else {
    cache().reset();
  }
}

// The rules a change starts from. An unreadable file is moved aside first, so
// the write that follows cannot destroy what the user had in it.
std::vector<Rule> load_for_change(const std::filesystem::path& file) {
  FileRead read = read_file(file);
  if (!read.unreadable) {
    // When the cache is the only other holder of the list, nobody else can
    // reach it (a new holder needs the file lock, held here), so the change
    // takes the list over instead of copying thousands of rules; the cache is
    // filled again by the write.
    auto& c = cache();
    if (c && c->read.rules == read.rules && read.rules != no_rules() && read.rules.use_count() == 2) {
      auto* owned = const_cast<std::vector<Rule>*>(read.rules.get());
      c.reset();
      return std::move(*owned);
    }
    return *read.rules;
  }
  auto aside = file;
  aside += fmt::format(".unreadable-{}", notify::now_ms());
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  if (ec) {
    throw StoreError(fmt::format("rules.json could not be read and could not be moved aside: {}", ec.message()));
  }
  if (auto app = app_handle()) {
    notify::emit_rich(*app, "Rules file unreadable",
                      fmt::format("rules.json could not be read; it was kept as {} and a new rules file was "
                                  "started.",
                                  aside.filename().string()),
                      "error");
  }
  return {};
}

std::vector<Rule>::iterator find_first(std::vector<Rule>& rules, std::string_view id) {
  for (auto it = rules.begin(); it != rules.end(); ++it)
    if (it->id == id) return it;
  return rules.end();
}

// The revision of every rule changed since start; one counter for all, so
// a rule removed and written again never comes back to an old revision.
struct Revisions {
  std::uint64_t last = 0;
  std::map<std::string, std::uint64_t, std::less<>> of;
};

Revisions& revisions() {  // guarded by file_lock()
  static Revisions r;
  return r;
}

std::uint64_t revise(std::string_view id) {
  auto& r = revisions();
  const std::uint64_t next = ++r.last;
  if (auto it = r.of.find(id); it != r.of.end()) {
    it->second = next;
  } else {
    r.of.emplace(std::string(id), next);
  }
  return next;
}

std::uint64_t revision_of(std::string_view id) {
  const auto& of = revisions().of;
  const auto it = of.find(id);
  return it == of.end() ? 0 : it->second;
}

// True when `changed` is `stored` switched off and nothing else: the one
// change no check may refuse.
bool only_switched_off(const Rule& stored, const Rule& changed) {
  if (changed.active) return false;
  Rule off = stored;
  off.active = false;
  return off == changed;
}

// The rule without what the loops write of their own (the firing's time and
// price, the unreadable-price mark).
Rule without_bookkeeping(Rule rule) {
  rule.triggeredAt.reset();
  rule.lastTriggerPrice.reset();
  rule.priceUnreadableSince.reset();
  return rule;
}

}  // namespace

void init(const platform::AppHandle& app) {
  const auto& dir = app.data_dir();
  if (dir.empty()) throw StoreError("no application data directory");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw StoreError(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  std::lock_guard lock(state().mutex);
  state().path = dir / "rules.json";
  state().app = app;
}

std::filesystem::path path() {
  std::lock_guard lock(state().mutex);
  if (!state().path) throw StoreError("rules store not initialized");
  return *state().path;
}

std::vector<Rule> load() {
  const auto file = path();
  std::lock_guard lock(file_lock());
  return *read_file(file).rules;
}

std::shared_ptr<const std::vector<Rule>> load_shared() {
  const auto file = path();
  std::lock_guard lock(file_lock());
  return read_file(file).rules;
}

void save_all(const std::vector<Rule>& rules) {
  const auto file = path();
  std::lock_guard lock(file_lock());
  for (auto& [id, revision] : revisions().of) revision = ++revisions().last;
  for (const auto& rule : rules) revise(rule.id);
  write_rules(file, std::vector<Rule>(rules));
}

void upsert(Rule rule) {
  const auto file = path();
  std::lock_guard lock(file_lock());
  auto rules = load_for_change(file);
  revise(rule.id);
  if (auto it = find_first(rules, rule.id); it != rules.end()) {
    *it = std::move(rule);
  } else {
    rules.push_back(std::move(rule));
  }
  write_rules(file, std::move(rules));
}

void upsert_checked(Rule rule) {
  const auto file = path();
  std::lock_guard lock(file_lock());
  auto rules = load_for_change(file);
  auto it = find_first(rules, rule.id);
  if (it == rules.end() || !only_switched_off(*it, rule)) {
    if (auto fault = types::write_fault(rule)) throw Refused(*fault);
  }
  revise(rule.id);
  if (it != rules.end()) {
    *it = std::move(rule);
  } else {
    rules.push_back(std::move(rule));
  }
  write_rules(file, std::move(rules));
}

std::size_t remove(std::string_view id) {
  const auto file = path();
  std::lock_guard lock(file_lock());
  auto rules = load_for_change(file);
  const auto removed = std::erase_if(rules, [id](const Rule& r) { return r.id == id; });
  revise(id);
  write_rules(file, std::move(rules));
  return removed;
}

bool set_active(std::string_view id, bool active) {
  const auto file = path();
  std::lock_guard lock(file_lock());
  auto rules = load_for_change(file);
  auto it = find_first(rules, id);
  const bool found = it != rules.end();
  if (found) {
    // Checked here, under the lock: a draft changed between a caller's own
    // check and this switch cannot slip through.
    if (active && !it->active) {
      if (auto fault = types::write_fault(*it)) throw Refused(*fault);
    }
    it->active = active;
    // Even a switch that changes nothing is the user's word: a firing under
    // way must not undo it.
    revise(id);
  }
  write_rules(file, std::move(rules));
  return found;
}

nlohmann::json shown_form(const Rule& rule) {
  nlohmann::json form = types::write_value(rule);
  if (form.is_object()) form.erase("active");
  return form;
}

bool arm_as_shown(std::string_view id, const nlohmann::json& shown) {
  const auto file = path();
  std::lock_guard lock(file_lock());
  auto rules = load_for_change(file);
  auto it = find_first(rules, id);
  if (it == rules.end()) return false;
  if (shown_form(*it) != shown)
    throw Changed("The rule was changed after it was shown, so it was not armed. Check it again before arming it.");
  if (!it->active) {
    if (auto fault = types::write_fault(*it)) throw Refused(*fault);
  }
  it->active = true;
  revise(id);
  write_rules(file, std::move(rules));
  return true;
}

std::optional<std::uint64_t> begin_firing(const Rule& as_read, bool switch_off) {
  const auto file = path();
  std::lock_guard lock(file_lock());
  if (!switch_off) {
    const auto read = read_file(file);
    for (const auto& rule : *read.rules) {
      if (rule.id != as_read.id) continue;
      if (without_bookkeeping(rule) != without_bookkeeping(as_read)) return std::nullopt;
      return revision_of(as_read.id);
    }
    return std::nullopt;
  }
  auto rules = load_for_change(file);
  auto it = find_first(rules, as_read.id);
  if (it == rules.end()) return std::nullopt;
  const bool same = without_bookkeeping(*it) == without_bookkeeping(as_read);
  it->active = false;
  const std::uint64_t revision = revise(as_read.id);
  write_rules(file, std::move(rules));
  if (!same) return std::nullopt;
  return revision;
}

bool rearm_unchanged(std::string_view id, std::uint64_t revision) {
  const auto file = path();
  std::lock_guard lock(file_lock());
  if (revision_of(id) != revision) return false;
  auto rules = load_for_change(file);
  auto it = find_first(rules, id);
  if (it == rules.end()) return false;
  it->active = true;
  revise(id);
  write_rules(file, std::move(rules));
  return true;
}

namespace {

bool merge(std::string_view id, nlohmann::json changes, bool checked) {
  const auto file = path();
  std::lock_guard lock(file_lock());
  auto rules = load_for_change(file);
  auto it = find_first(rules, id);
  const bool found = it != rules.end();
  if (found && changes.is_object()) {
    // Only the matched rule goes through its JSON form: every other rule would
    // come back the same, and the file may hold thousands.
    nlohmann::json object = types::write_value(*it);
    for (auto& [key, value] : changes.items()) object[key] = std::move(value);
    Rule changed;
    try {
      changed = types::read_value<Rule>(std::move(object));
    } catch (const std::exception& e) {
      throw StoreError(fmt::format("the change does not fit rule {}: {}", id, e.what()));
    }
    if (checked && !only_switched_off(*it, changed)) {
      if (auto fault = types::write_fault(changed)) throw Refused(*fault);
    }
    *it = std::move(changed);
    revise(id);
  }
  write_rules(file, std::move(rules));
  return found;
}

}  // namespace

bool patch(std::string_view id, nlohmann::json changes) { return merge(id, std::move(changes), false); }

bool patch_checked(std::string_view id, nlohmann::json changes) { return merge(id, std::move(changes), true); }

void reset_for_tests() {
  {
    std::lock_guard lock(file_lock());
    cache().reset();
  }
  std::lock_guard lock(state().mutex);
  state().path.reset();
  state().app.reset();
}

}  // namespace zavro::watcher::store
