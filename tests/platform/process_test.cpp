// Process exit and restart, each in a forked child so the test runner lives on.

#include "platform/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavro::platform::process {
namespace {

// Runs `body` in a child and returns its exit status (-1 if it did not exit).
int in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      std::_Exit(90);
    }
    std::_Exit(91);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Process, ExitEndsWithTheGivenCode) {
  EXPECT_EQ(in_child([] { process::exit(7); }), 7);
  EXPECT_EQ(in_child([] { process::exit(0); }), 0);
}

TEST(Process, ExecReplacesTheProcessWithTheArguments) {
  EXPECT_EQ(in_child([] { exec("/bin/sh", {"sh", "-c", "exit $0", "5"}); }), 5);
}

TEST(Process, FailedExecThrowsNamingTheProgram) {
  try {
    exec("/nonexistent/zavro-helix", {"zavro-helix"});
    FAIL() << "exec returned";
  } catch (const ProcessError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot restart /nonexistent/zavro-helix: No such file or directory");
  }
}

TEST(Process, KnowsItsExecutableAndArguments) {
  EXPECT_EQ(executable_path().filename(), "test_platform_desktop");
  EXPECT_TRUE(executable_path().is_absolute());
  const auto args = arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args.front().find("test_platform_desktop"), std::string::npos);
}

}  // namespace
}  // namespace zavro::platform::process
