// Two copies of the program on one data folder. The lock belongs to a
// process, so every copy here is a process of its own (fork), with
// XDG_DATA_HOME pointing at the test's folder and standard error on a pipe.

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/instance.hpp"
#include "platform/fs_lock.hpp"
#include "platform/temp_dir.hpp"

namespace zavro::lib {
namespace {

constexpr const char* kAlreadyRunning = "[app] ZAVRO Helix is already running; close it before starting it again.\n";

struct Copy {
  pid_t pid = -1;
  int err = -1;  // read end of its standard error
};

// Starts a copy that takes the lock the way the program does at start-up,
// says "started" on standard error and then runs until it is killed, or
// runs `then` instead of waiting.
Copy start_copy(const std::filesystem::path& data_home, void (*then)(const std::filesystem::path&) = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    hold_single_instance();
    constexpr char kStarted[] = "started\n";
    (void)!::write(STDERR_FILENO, kStarted, sizeof kStarted - 1);
    if (then) then(data_home / "com.zavro.helix");
    for (;;) ::pause();
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// What the copy wrote: up to "started\n", or everything until it exited.
std::string output(const Copy& copy) {
  std::string text;
  char c;
  while (::read(copy.err, &c, 1) == 1) {
    text += c;
    if (text.ends_with("started\n")) break;
  }
  return text;
}

// Its exit status, -1 when it did not exit normally (killed).
int wait_for(Copy& copy) {
  int status = 0;
  ::waitpid(copy.pid, &status, 0);
  ::close(copy.err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void kill_copy(Copy& copy) {
  ::kill(copy.pid, SIGKILL);
  wait_for(copy);
}

TEST(SingleInstance, ASecondCopyExitsWithOneSentenceUntilTheFirstEnds) {
  test::TempDir data;
  Copy first = start_copy(data.path());
  ASSERT_EQ(output(first), "started\n");

  Copy second = start_copy(data.path());
  EXPECT_EQ(output(second), kAlreadyRunning);
  EXPECT_EQ(wait_for(second), 1);

  // The first copy crashes: the kernel drops its lock, nothing is left to clean up.
  kill_copy(first);
  EXPECT_TRUE(std::filesystem::exists(data / "com.zavro.helix" / platform::fs::kInstanceLockFile));
  Copy third = start_copy(data.path());
  EXPECT_EQ(output(third), "started\n");
  kill_copy(third);
}

// A restart replaces the process image (exec); the new image must find the
// lock free, so the descriptor may not survive the exec. flock(1) stands in
// for the new image: it exits 7 when the lock is taken.
TEST(SingleInstance, TheLockDoesNotSurviveAnExec) {
  test::TempDir data;
  Copy restarted = start_copy(data.path(), [](const std::filesystem::path& dir) {
    const std::string file = (dir / platform::fs::kInstanceLockFile).string();
    ::execl("/usr/bin/flock", "flock", "-n", "-E", "7", file.c_str(), "true", static_cast<char*>(nullptr));
    std::_Exit(90);
  });
  EXPECT_EQ(output(restarted), "started\n");
  EXPECT_EQ(wait_for(restarted), 0);
}

TEST(SingleInstance, AskingAgainInTheHoldingProcessAnswersHeld) {
  test::TempDir data;
  Copy copy = start_copy(data.path(), [](const std::filesystem::path& dir) {
    std::_Exit(platform::fs::lock_instance(dir) == platform::fs::InstanceLock::held ? 0 : 1);
  });
  EXPECT_EQ(output(copy), "started\n");
  EXPECT_EQ(wait_for(copy), 0);
}

}  // namespace
}  // namespace zavro::lib
