#include "lib/instance.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/fs_lock.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

namespace zavro::lib {

void hold_single_instance() {
  std::filesystem::path data_dir;
  try {
    data_dir = platform::fs::app_data_dir();
  } catch (const std::exception&) {
    return;
  }
  std::string error;
  switch (platform::fs::lock_instance(data_dir, &error)) {
    case platform::fs::InstanceLock::held:
      // The one copy that runs on this folder: what saves of earlier runs
      // left half done goes now (never a file of a process still running).
      if (auto removed = platform::fs::remove_stale_temp_files(data_dir); removed > 0)
        platform::log::line("app", fmt::format("removed {} unfinished save file(s)", removed));
      return;
    case platform::fs::InstanceLock::taken:
      platform::log::line("app", "ZAVRO Helix is already running; close it before starting it again.");
      platform::process::exit(1);
    case platform::fs::InstanceLock::unusable:
      platform::log::line("app", fmt::format("cannot check for another running copy: {}", error));
      return;
  }
}

}  // namespace zavro::lib
