#pragma once
// Files are always written whole: a temporary file in the same folder, fsync,
// then a rename, so a crash never leaves half a file behind.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zavro::platform::fs {

struct FsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes `contents` to `path` atomically. `mode` is applied to the new file
// (0600 for anything holding secrets). Creates missing parent folders (0700).
// On failure the old file, if any, is left as it was and FsError is thrown.
void write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                       unsigned mode = 0644);

// Creates `dir` and any missing parents (0700); an existing folder is left
// as it is. Throws FsError, also when a file of that name is in the way.
void create_folders(const std::filesystem::path& dir);

// Reads a whole file; throws FsError when it cannot.
std::string read_file(const std::filesystem::path& path);
// Reads a whole file, or nothing when it does not exist; other failures throw.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// Removes what saves of this program that were cut short (the process
// killed between the write and the rename) left in `dir` and the folders
// under it: regular files named exactly ".{name}.tmp.{pid}.{n}", as
// write_file_atomic names them, whose process no longer runs. Nothing else
// is touched, not even such a file of a process that still runs. Returns
// how many went; never throws.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir);

// $XDG_DATA_HOME (else ~/.local/share) joined with "com.zavro.helix",
// created with mode 0700. Throws FsError when it cannot be determined or made.
std::filesystem::path app_data_dir();

}  // namespace zavro::platform::fs
