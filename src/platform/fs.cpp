/*
 * Saves a file by filling a hidden temporary neighbour and renaming it over the target, and reads
 * files back whole. A save makes the folder, then writes, syncs, sets the mode, closes, renames
 * and finally syncs the folder; that order is what makes the result durable. The pid put into each
 * temporary name ties saving to cleanup, which parses the name back and deletes the file only once
 * no such process exists. System call failures on the save and read paths become FsError with the
 * system's text, while cleanup skips what it cannot handle.
 */
#include "platform/fs.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavro::platform::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kAppFolder = "com.zavro.helix";

std::string errno_text(int error) { return std::system_category().message(error); }

// Closes the descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error close() may carry (delayed write errors).
  int close() {
    // The descriptor is forgotten even when close() fails: its number may already belong to
    // another thread's file, so the destructor must not close it again.
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Unique per write, even for concurrent writes of the same file by threads of
// this process.
stdfs::path temp_path_for(const stdfs::path& folder, const stdfs::path& target) {
  // The pid separates processes and the counter separates calls within one: the first save of
  // "keys.json" in process 4121 gives ".keys.json.tmp.4121.0".
  static std::atomic<std::uint64_t> counter{0};
  return folder / fmt::format(".{}.tmp.{}.{}", target.filename().string(),
                              static_cast<long>(::getpid()), counter.fetch_add(1));
}

bool all_digits(std::string_view text) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The pid in a name that temp_path_for() makes, or nothing.
std::optional<long> temp_file_pid(std::string_view name) {
  // Parsed from the right, since the target's own name may contain dots: ".a.b.tmp.4121.7" gives
  // up "7", then "4121", and the rest must end in ".tmp".
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  const auto last_dot = name.rfind('.');
  if (last_dot == std::string_view::npos || !all_digits(name.substr(last_dot + 1))) return std::nullopt;
  const auto before = name.substr(0, last_dot);
  const auto pid_dot = before.rfind('.');
  // ".{at least one character}.tmp" comes before the pid.
  if (pid_dot == std::string_view::npos || pid_dot < 6) return std::nullopt;
  const auto pid_text = before.substr(pid_dot + 1);
  if (!all_digits(pid_text) || !before.substr(0, pid_dot).ends_with(".tmp")) return std::nullopt;
  long pid = 0;
  for (char c : pid_text) {
    // Tested before multiplying, so the pid stays within int: after 214748364 a final 7 is
    // accepted (2147483647), but an 8 lowers the limit to 214748363 and the name is rejected.
    if (pid > (std::numeric_limits<int>::max() - (c - '0')) / 10) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  // Zero must not get through, because kill() takes it as the caller's whole process group.
  if (pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only tests for existence. Only ESRCH counts as gone; EPERM means
// the process runs under another user, so its file stays.
bool process_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

void write_all(int fd, std::string_view contents, const stdfs::path& temp) {
  const char* data = contents.data();
  std::size_t left = contents.size();
  // write() may accept only part of the data, so the loop advances by what was taken. Empty
  // contents skip it and leave an empty file.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FsError(fmt::format("cannot write {}: {}", temp.string(), errno_text(errno)));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// A rename is only durable once the folder's entry is on disk too. Some file
// systems cannot fsync a folder (EINVAL); that is not a failed write.
void sync_folder(const stdfs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    throw FsError(fmt::format("cannot open folder {}: {}", folder.string(), errno_text(errno)));
  }
  if (::fsync(dir.get()) != 0 && errno != EINVAL) {
    throw FsError(fmt::format("cannot sync folder {}: {}", folder.string(), errno_text(errno)));
  }
}

// Creates `dir` and any missing parents with `mode`; an existing folder is
// left as it is.
void make_folders(const stdfs::path& dir, mode_t mode) {
  std::error_code ec;
  if (stdfs::is_directory(dir, ec)) return;
  // Parents come first. The recursion ends at an existing folder, at a relative path's first name,
  // or at the root, which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) make_folders(dir.parent_path(), mode);
  // EEXIST is tolerated because another process may create the folder after the check above; the
  // check below then tells a folder from a file.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    throw FsError(fmt::format("cannot create folder {}: {}", dir.string(), errno_text(errno)));
  }
  if (!stdfs::is_directory(dir, ec)) {
    throw FsError(fmt::format("cannot create folder {}: a file of that name exists", dir.string()));
  }
}

// Reads the whole file; nothing when it does not exist and `missing_ok`.
std::optional<std::string> read_whole(const stdfs::path& path, bool missing_ok) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    int error = errno;
    // ENOENT also covers a missing folder along the path, not just the file itself.
    if (missing_ok && error == ENOENT) return std::nullopt;
    throw FsError(fmt::format("cannot read {}: {}", path.string(), errno_text(error)));
  }
  std::string contents;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FsError(fmt::format("cannot read {}: {}", path.string(), errno_text(errno)));
    }
    // Zero bytes mark the end of the file; its size is never asked for beforehand.
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                       unsigned mode) {
  if (path.filename().empty()) {
    throw FsError(fmt::format("cannot write {}: not a file name", path.string()));
  }
  // A bare file name has an empty parent path, which could be neither created nor opened, so "."
  // stands in.
  const stdfs::path folder = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
  make_folders(folder, 0700);

  // It sits beside the target because rename() cannot cross file systems.
  const stdfs::path temp = temp_path_for(folder, path);
  // Created 0600 so that a secret is never readable by others, even briefly.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    throw FsError(fmt::format("cannot create {}: {}", temp.string(), errno_text(errno)));
  }
  try {
    write_all(fd.get(), contents, temp);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (::fsync(fd.get()) != 0) {
      throw FsError(fmt::format("cannot sync {}: {}", temp.string(), errno_text(errno)));
    }
    // fchmod() ignores the umask, unlike the mode given to open(), and runs before the rename so
    // the target never appears with the temporary 0600.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) != 0) {
      throw FsError(fmt::format("cannot set the mode of {}: {}", temp.string(), errno_text(errno)));
    }
    if (int error = fd.close(); error != 0) {
      throw FsError(fmt::format("cannot write {}: {}", temp.string(), errno_text(error)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      throw FsError(fmt::format("cannot replace {}: {}", path.string(), errno_text(errno)));
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  sync_folder(folder);
}

void create_folders(const std::filesystem::path& dir) { make_folders(dir, 0700); }

// With `missing_ok` false, a missing file throws, so there is always a value to dereference.
std::string read_file(const std::filesystem::path& path) { return *read_whole(path, false); }

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
  return read_whole(path, true);
}

std::size_t remove_stale_temp_files(const std::filesystem::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  // A folder that cannot be opened sets `ec` and the result is 0; an error later in the walk ends
  // it with the count so far.
  stdfs::recursive_directory_iterator it(dir, stdfs::directory_options::skip_permission_denied, ec);
  for (const stdfs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const auto pid = temp_file_pid(it->path().filename().string());
    if (!pid) continue;
    std::error_code kind;
    // Does not follow links, so a symlink with a matching name is left alone.
    const auto status = it->symlink_status(kind);
    if (kind || !stdfs::is_regular_file(status)) continue;
    if (!process_gone(*pid)) continue;
    std::error_code gone;
    // remove() returns false when the file has already vanished, so only files deleted by this
    // call are counted.
    if (stdfs::remove(it->path(), gone) && !gone) ++removed;
  }
  return removed;
}

std::filesystem::path app_data_dir() {
  stdfs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The XDG rules say a relative value is invalid and must be ignored.
  if (xdg != nullptr && stdfs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !stdfs::path(home).is_absolute()) {
      throw FsError(
          "cannot find the application data folder: neither XDG_DATA_HOME nor HOME is an "
          "absolute path");
    }
    base = stdfs::path(home) / ".local" / "share";
  }
  stdfs::path dir = base / kAppFolder;
  try {
    make_folders(dir, 0700);
  } catch (const FsError& e) {
    // Rethrown to name the full folder, as the inner message may mention only the parent that
    // failed.
    throw FsError(
        fmt::format("cannot create the application data folder {}: {}", dir.string(), e.what()));
  }
  return dir;
}

}  // namespace zavro::platform::fs
