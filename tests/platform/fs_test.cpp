/*
 * Checks file writing, reading, the choice of the application's data folder and the sweep of
 * leftover temporary files against a real file system. Each test works in a temporary folder of
 * its own, writes through the code under test, then looks at names, modes and contents on disk.
 * Umask and environment variables belong to the whole process, so tests that change them put them
 * back. The sweep test needs the process id of a finished child, which it gets by forking.
 */
#include "platform/fs.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/temp_dir.hpp"

namespace {

namespace fs = zavro::platform::fs;
namespace stdfs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// Lists direct children only, names starting with a dot included, so a forgotten temporary file
// shows up in the comparison.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, while ElementsAre compares in order.
  std::sort(names.begin(), names.end());
  return names;
}

// Returns 0 when stat() fails, which matches none of the modes expected here, so a missing file
// fails the check.
unsigned mode_of(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

TEST(WriteFileAtomic, WritesWholeFileAndLeavesNoTemporaryFile) {
  zavro::test::TempDir dir;
  auto file = dir / "rules.json";
  fs::write_file_atomic(file, "[1,2,3]");
  // The second text is shorter, so any rest of the first would show.
  fs::write_file_atomic(file, "[]");
  EXPECT_EQ(fs::read_file(file), "[]");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("rules.json"));
}

TEST(WriteFileAtomic, AppliesTheRequestedModeRegardlessOfUmask) {
  zavro::test::TempDir dir;
  // Under this mask a plain open() asking for 0644 would yield 0600.
  mode_t old_mask = ::umask(0077);
  fs::write_file_atomic(dir / "public.json", "{}", 0644);
  ::umask(old_mask);
  fs::write_file_atomic(dir / "secret.json", "{}", 0600);
  EXPECT_EQ(mode_of(dir / "public.json"), 0644u);
  EXPECT_EQ(mode_of(dir / "secret.json"), 0600u);

  // Replacing a file takes the new mode, not the old file's.
  fs::write_file_atomic(dir / "public.json", "{}", 0600);
  EXPECT_EQ(mode_of(dir / "public.json"), 0600u);
}

TEST(WriteFileAtomic, CreatesMissingParentFolders) {
  zavro::test::TempDir dir;
  auto file = dir / "analysis" / "cache" / "0xabc.json";
  fs::write_file_atomic(file, "x");
  EXPECT_EQ(fs::read_file(file), "x");
  // The outer of the two new folders must be open to the owner only, as well as usable for
  // creating the inner one.
  EXPECT_EQ(mode_of(dir / "analysis"), 0700u);
}

TEST(WriteFileAtomic, KeepsBinaryContentsExactly) {
  zavro::test::TempDir dir;
  // The length is passed because the constructor would otherwise stop at the zero byte after "a".
  std::string contents("a\0b\xff\n", 5);
  contents += std::string(200'000, 'z');  // more than one read buffer
  fs::write_file_atomic(dir / "blob", contents);
  EXPECT_EQ(fs::read_file(dir / "blob"), contents);
}

TEST(WriteFileAtomic, FailureLeavesTargetAndFolderUntouched) {
  zavro::test::TempDir dir;
  // POSIX rename() refuses to put a file over a folder, so this write can't succeed.
  stdfs::create_directory(dir / "taken");  // a folder where the file should go
  fs::write_file_atomic(dir / "keep.json", "old");

  EXPECT_THROW(fs::write_file_atomic(dir / "taken", "new"), fs::FsError);
  // The exact list also proves that the failed write left no temporary file behind.
  EXPECT_THAT(names_in(dir.path()), ElementsAre("keep.json", "taken"));
  EXPECT_EQ(fs::read_file(dir / "keep.json"), "old");
}

TEST(WriteFileAtomic, ParentThatIsAFileIsAnError) {
  zavro::test::TempDir dir;
  fs::write_file_atomic(dir / "plain", "x");
  try {
    fs::write_file_atomic(dir / "plain" / "child.json", "y");
    FAIL() << "expected FsError";
  } catch (const fs::FsError& e) {
    EXPECT_THAT(e.what(), HasSubstr("plain"));
  }
}

TEST(ReadFile, MissingFileThrowsWithItsPathButIfExistsGivesNothing) {
  zavro::test::TempDir dir;
  auto missing = dir / "nope.json";
  try {
    fs::read_file(missing);
    FAIL() << "expected FsError";
  } catch (const fs::FsError& e) {
    EXPECT_THAT(e.what(), HasSubstr(missing.string()));
  }
  EXPECT_EQ(fs::read_file_if_exists(missing), std::nullopt);

  fs::write_file_atomic(dir / "empty", "");
  // An empty file yields an empty string, which callers can tell from the nullopt of a missing
  // one.
  EXPECT_EQ(fs::read_file_if_exists(dir / "empty"), std::optional<std::string>(""));
}

TEST(ReadFile, FolderIsAnErrorEvenWhenMissingIsAllowed) {
  zavro::test::TempDir dir;
  // Only absence may turn into nullopt; a path that exists but can't be read as a file must throw.
  EXPECT_THROW(fs::read_file_if_exists(dir.path()), fs::FsError);
}

// Sets or clears the two variables app_data_dir reads, restoring them after.
class AppDataDir : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so both slots start out empty here.
  void SetUp() override {
    save("HOME", home_);
    save("XDG_DATA_HOME", xdg_);
  }
  // Runs after a failed assertion too, so later tests see the original environment.
  void TearDown() override {
    restore("HOME", home_);
    restore("XDG_DATA_HOME", xdg_);
  }
  // nullopt removes the variable, while "" sets it to an empty value; the cases below need both.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    const char* v = std::getenv(name);
    // Copies the text, as a later setenv() may invalidate the pointer from getenv(). An unset
    // variable leaves the slot at nullopt, and restoring then unsets it again.
    if (v != nullptr) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) { set(name, slot); }
  std::optional<std::string> home_, xdg_;
};

TEST_F(AppDataDir, ChoosesFolderFromEnvironment) {
  zavro::test::TempDir dir;
  const std::string home = (dir / "home").string();
  const std::string xdg = (dir / "xdg").string();
  struct Case {
    const char* name;
    std::optional<std::string> home, xdg;
    stdfs::path expected;
  };
  // The XDG rules treat an empty value as unset and ignore a relative path, so the last three rows
  // all fall back to the same folder under HOME.
  const std::vector<Case> cases = {
      {"xdg set", home, xdg, stdfs::path(xdg) / "com.zavro.helix"},
      {"xdg unset", home, std::nullopt, stdfs::path(home) / ".local/share/com.zavro.helix"},
      {"xdg empty", home, "", stdfs::path(home) / ".local/share/com.zavro.helix"},
      {"xdg relative", home, "rel/data", stdfs::path(home) / ".local/share/com.zavro.helix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("HOME", c.home);
    set("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(fs::app_data_dir(), c.expected);
    // app_data_dir() creates the folder as well as naming it; nothing in the test made it
    // beforehand.
    EXPECT_TRUE(stdfs::is_directory(c.expected));
    EXPECT_EQ(mode_of(c.expected), 0700u);
    // A second call finds the folder already there.
    EXPECT_EQ(fs::app_data_dir(), c.expected);
  }
}

TEST_F(AppDataDir, FailsClearlyWhenItCannotBeFoundOrMade) {
  set("XDG_DATA_HOME", std::nullopt);
  set("HOME", std::nullopt);
  EXPECT_THROW(fs::app_data_dir(), fs::FsError);
  set("HOME", "relative/home");
  // A relative HOME would make the folder depend on the current directory, so it counts as no
  // answer.
  EXPECT_THROW(fs::app_data_dir(), fs::FsError);

  zavro::test::TempDir dir;
  fs::write_file_atomic(dir / "file", "x");
  set("XDG_DATA_HOME", (dir / "file").string());  // a file, not a folder
  try {
    fs::app_data_dir();
    FAIL() << "expected FsError";
  } catch (const fs::FsError& e) {
    EXPECT_THAT(e.what(), HasSubstr("com.zavro.helix"));
  }
}

}  // namespace

TEST(StaleTempFiles, OnlyThoseOfAProcessThatIsGoneAreRemoved) {
  zavro::test::TempDir dir;
  // A pid that surely ran and is gone: a child that has exited and been reaped.
  const pid_t child = ::fork();
  // _exit() skips exit handlers and stream flushing, so the child can't print the test output it
  // inherited a second time.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Until it is reaped, an exited child remains a zombie and its pid still counts as existing.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string live = std::to_string(::getpid());
  std::filesystem::create_directories(dir / "candles");
  // The swept form is a dot, the file name, ".tmp.", the pid, a dot and a counter. The third name
  // lies in a subfolder, so the sweep must go down the tree.
  const std::vector<std::string> gone = {
      ".rules.json.tmp." + dead + ".0",
      ".settings.json.tmp." + dead + ".17",
      "candles/.1h__okx__BTC-USDT.json.tmp." + dead + ".3",
  };
  const std::vector<std::string> kept = {
      ".rules.json.tmp." + live + ".0",      // a save of a running process
      "rules.json.tmp." + dead + ".0",       // no leading dot
      ".rules.json.tmp." + dead + ".0.bak",  // something more at the end
      ".rules.json.tmp." + dead,             // no counter
      ".rules.json.tmp." + dead + ".x",      // not a counter
      ".rules.json.tmp.x" + dead + ".0",     // not a pid
      ".tmp." + dead + ".0",                 // no file name
      ".rules.json.temp." + dead + ".0",     // another word
      "rules.json",
      ".rules.json",
  };
  for (const auto& name : gone) fs::write_file_atomic(dir / name, "x");
  for (const auto& name : kept) fs::write_file_atomic(dir / name, "x");
  // This name and the link's below match the pattern with the dead pid, so only their type keeps
  // them from being removed.
  std::filesystem::create_directories(dir / (".folder.tmp." + dead + ".1"));  // a folder, not a file
  std::filesystem::create_symlink(dir / "rules.json", dir / (".link.json.tmp." + dead + ".2"));

  // The count covers removed files alone, here three.
  EXPECT_EQ(fs::remove_stale_temp_files(dir.path()), gone.size());
  for (const auto& name : gone) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / (".folder.tmp." + dead + ".1")));
  // is_symlink() looks at the link itself, where exists() would follow it to rules.json.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / (".link.json.tmp." + dead + ".2")));
  EXPECT_EQ(fs::remove_stale_temp_files(dir.path()), 0u) << "a second sweep finds nothing";
}
