/*
 * Takes a non-blocking flock() on a file in the given folder and parks its descriptor in a static
 * variable, which a mutex guards against concurrent callers.
 */
#include "platform/fs_lock.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zavro::platform::fs {

InstanceLock lock_instance(const std::filesystem::path& dir, std::string* error) {
  static std::mutex mutex;
  static int held_fd = -1;
  std::lock_guard lock(mutex);
  // flock() locks belong to each open of the file, so a second attempt from this process would
  // conflict with its own lock.
  if (held_fd >= 0) return InstanceLock::held;
  const std::string path = (dir / kInstanceLockFile).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return InstanceLock::unusable;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, since close() may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return InstanceLock::taken;
    if (error) *error = path + ": " + std::strerror(code);
    return InstanceLock::unusable;
  }
  // Kept open (and so locked) until the process ends.
  held_fd = fd;
  return InstanceLock::held;
}

}  // namespace zavro::platform::fs
