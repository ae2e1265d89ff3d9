#pragma once
// The rules file "rules.json" in the application data directory: the only
// way rules are read and changed. Nothing is held in memory; every call
// reads the file afresh and every change rewrites it whole (temporary file,
// fsync, rename). One store-wide lock spans each read-modify-write, so two
// changes made at the same time never lose one another.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::store {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A change refused because it would leave the rule unfit to store or to
// fire (types::write_fault); what() is that sentence for the user.
struct Refused : StoreError {
  using StoreError::StoreError;
};

// Creates the data directory when missing and remembers "rules.json" in it.
// Throws StoreError.
void init(const platform::AppHandle& app);
// Throws "rules store not initialized" before init().
std::filesystem::path path();

// The rules in file order; a missing file or one that does not parse reads as
// an empty list. Throws when the file exists but cannot be read.
std::vector<types::Rule> load();
// The same list, shared rather than copied, for the loops that read it every
// pass.
std::shared_ptr<const std::vector<types::Rule>> load_shared();
void save_all(const std::vector<types::Rule>& rules);

// Replaces the first rule with the same id in place, or appends.
void upsert(types::Rule rule);
// The same for a rule given from outside (the interface, the bridge, the
// relay, the assistant): one unfit to store is refused (Refused) and
// nothing is written; the stored rule itself, switched off, never is.
void upsert_checked(types::Rule rule);
// Removes every rule with the id; answers how many were removed.
std::size_t remove(std::string_view id);
// Sets `active` of the first rule with the id; false when there is none.
// Switching a rule on checks the rule as stored, inside the same locked
// change: one unfit to fire (a staged draft, a rule written before the
// checks) is refused (Refused, with types::write_fault's sentence) and
// stays off. Every switch the user or the assistant works goes through
// here; the loops' own re-arming patches do not.
bool set_active(std::string_view id, bool active);
// A change refused because the rule is no longer the one the user was
// shown; what() is that sentence.
struct Changed : Refused {
  using Refused::Refused;
};
// Switches on the rule the user was shown and agreed to arm: `shown` is its
// JSON form (types::write_value) without "active". Compared inside the same
// locked change as the switch, so a rule another writer changed since it
// was shown is refused (Changed) and stays as that writer left it; then
// checked as set_active checks. False when no rule has the id.
bool arm_as_shown(std::string_view id, const nlohmann::json& shown);
// The JSON form of `rule` that arm_as_shown compares: every member but
// "active".
nlohmann::json shown_form(const types::Rule& rule);

// Every change of a rule made through this store (by the user, a writer
// from outside, or a loop) gives it a new revision, held while the
// application runs. A rule loop's firing reads it so that the re-arming
// after a refused order undoes nothing anyone did meanwhile.
//
// At the start of a firing of `as_read` (the rule as the loop read it):
// switches it off when `switch_off`, and answers the revision that leaves,
// or nothing when the stored rule is no longer the one the loop read (its
// own bookkeeping members aside) or is gone.
std::optional<std::uint64_t> begin_firing(const types::Rule& as_read, bool switch_off);
// Switches the rule on again only when its revision is still `revision`:
// a switch, a save or any other change since wins. True when it did.
bool rearm_unchanged(std::string_view id, std::uint64_t revision);
// Merges the members of `changes` (one level deep) into the first rule with
// the id; members that are not rule fields are dropped. A patch that would
// leave the rule unreadable is refused (StoreError) and nothing is written.
// False when no rule has the id.
bool patch(std::string_view id, nlohmann::json changes);
// The same for a change given from outside (the cloud relay): a rule that
// the change leaves unfit to store (types::write_fault) is refused with that
// sentence (Refused), and nothing is written. A change that only switches
// the rule off is never refused, however the stored rule reads today. The
// rule loops' own patches use patch(), so a rule stored before keeps firing
// and pausing.
bool patch_checked(std::string_view id, nlohmann::json changes);

// A changing call that finds "rules.json" present but not a rule list moves
// it aside to "rules.json.unreadable-{unix ms}" before it writes, and tells
// the user with an "error" notification, so hand-edited rules are never
// replaced by an empty list.

// For tests: forgets the path, as before init().
void reset_for_tests();

}  // namespace zavro::watcher::store
