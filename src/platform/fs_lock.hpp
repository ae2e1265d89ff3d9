#pragma once
// One running copy per data folder: an exclusive lock on a file in it, held
// for the life of the process. The kernel drops the lock when the process
// ends, also when it crashes, so a stale file never blocks a start.

#include <filesystem>
#include <string>

namespace zavro::platform::fs {

inline constexpr const char* kInstanceLockFile = "instance.lock";

enum class InstanceLock {
  held,     // this process holds it until it ends
  taken,    // another process holds it
  unusable  // the file cannot be opened or locked here; see `error`
};

// Takes the lock on `dir`/"instance.lock" without waiting. The descriptor
// is closed on exec, so a restart's new image can take the lock again and no
// program started from here inherits it. Asking again from the process that
// holds it answers held.
InstanceLock lock_instance(const std::filesystem::path& dir, std::string* error = nullptr);

}  // namespace zavro::platform::fs
