/*
 * Checks that opening a link accepts only http and https addresses with a host and hands the
 * address to the opener program unchanged. Refusals go through the whole command, accepted links
 * through check_url alone, and the launch itself is tested with a script in place of the system's
 * opener.
 */
#include <sys/wait.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "platform/opener.hpp"

namespace zavro::commands::external {
namespace {

TEST(OpenExternal, RefusesAnythingButWebLinks) {
  test::TestApp t;
  for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "/usr/bin/id",
                          "-h", "http:/x", "https://", "https:///path", "https://host/a b",
                          "https://host/\n", "mailto:a@b.c"}) {
    auto reply = test::call(t.app, "open_external", {{"url", url}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_TRUE(reply.value.is_string());
  }
  EXPECT_EQ(test::call(t.app, "open_external", {{"url", "file:///x"}}).value,
            "Only http and https links can be opened.");
}

TEST(OpenExternal, AcceptsWebLinks) {
  for (const char* url : {"http://example.com", "https://etherscan.io/tx/0xabc?x=$(id);y=`id`", "HTTPS://A.B"}) {
    EXPECT_NO_THROW(platform::opener::check_url(url)) << url;
  }
}

TEST(Opener, PassesTheLinkAsOneArgumentWithoutAShell) {
  test::TempDir dir;
  const auto out = dir / "argv";
  const auto script = dir / "opener.sh";
  platform::fs::write_file_atomic(script,
                                  "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + out.string() + "\"\n", 0755);
  // A shell would expand $(id) and split at the semicolon and the pipe. The script records its
  // argument count and first argument, so "1" and the identical text show that none was involved.
  const std::string url = "https://example.com/?q=$(id)&r=`id`;s=|t>out";
  const pid_t pid = platform::opener::start(url, script.string());
  int status = 0;
  // Waits for the child to exit before its output is read, and reaps it.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(platform::fs::read_file(out), "1\n" + url + "\n");
}

TEST(Opener, AProgramThatCannotStartIsAnError) {
  EXPECT_THROW(platform::opener::start("https://example.com", "/nonexistent/opener"),
               platform::opener::OpenerError);
}

}  // namespace
}  // namespace zavro::commands::external
