#pragma once
// Starts the real zavro-helix with a throwaway HOME and data folder and a
// page script (HELIX_E2E_SCRIPT), waits for it to end, and collects the
// "[e2e] {json}" lines the script reported through the shell. Used by the
// end-to-end test and the window benchmarks.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace zavro::e2e {

struct AppRun {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string stderr_text;
  std::vector<nlohmann::json> reports;  // in the order they were written
  std::filesystem::path data_dir;       // $XDG_DATA_HOME/com.zavro.helix

  // The first report whose "step" is `step`, or null.
  nlohmann::json step(const std::string& name) const {
    for (const auto& r : reports) {
      if (r.is_object() && r.value("step", "") == name) return r;
    }
    return nullptr;
  }
};

struct AppOptions {
  std::string app;                     // path of zavro-helix
  std::filesystem::path script;        // the page script
  // Loaded before the page script, in the same file (tests/e2e/page_steps.js
  // for the window tests); none when empty.
  std::filesystem::path prelude{};
  std::filesystem::path root;          // empty folder for HOME and data
  bool own_display = true;             // wrap in xvfb-run -a; false uses $DISPLAY
  int watchdog_seconds = 120;          // a hung window is killed, never waited for
  std::filesystem::path data_home{};   // XDG_DATA_HOME; default root/"data"
  std::vector<std::string> extra_env{};  // "NAME=value", added last
  // Keep the caller's session bus (a throwaway Secret Service runs on it)
  // instead of cutting the app off from any bus.
  bool session_bus = false;
};

inline AppRun run_app_once(const AppOptions& options) {
  namespace stdfs = std::filesystem;
  const stdfs::path home = options.root / "home";
  const stdfs::path data = options.data_home.empty() ? options.root / "data" : options.data_home;
  stdfs::create_directories(home);
  if (options.data_home.empty()) stdfs::create_directories(data);
  const stdfs::path err_file = options.root / "stderr.txt";

  std::vector<std::string> env;
  constexpr std::string_view kReplaced[] = {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
                                            "XDG_CACHE_HOME=", "HELIX_E2E_SCRIPT=",
                                            "DBUS_SESSION_BUS_ADDRESS="};
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (options.session_bus && kv.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
      env.emplace_back(kv);
      continue;
    }
    if (std::none_of(std::begin(kReplaced), std::end(kReplaced),
                     [&](std::string_view p) { return kv.starts_with(p); })) {
      env.emplace_back(kv);
    }
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + data.string());
  stdfs::path script = options.script;
  if (!options.prelude.empty()) {
    script = options.root / "page_script.js";
    std::ofstream out(script);
    for (const auto& part : {options.prelude, options.script}) {
      std::ifstream in(part);
      out << in.rdbuf() << '\n';
    }
  }
  env.push_back("HELIX_E2E_SCRIPT=" + script.string());
  // No session bus: keychain calls fail at once instead of starting daemons
  // that would outlive the run.
  if (!options.session_bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (options.root / "no-bus").string());
  env.push_back("NO_AT_BRIDGE=1");
  env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());

  // The watchdog wraps the app itself, so xvfb-run still tears its server down.
  std::vector<std::string> args;
  if (options.own_display) args = {"xvfb-run", "-a"};
  args.insert(args.end(), {"timeout", std::to_string(options.watchdog_seconds), options.app});

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);

  AppRun run;
  run.data_dir = data / "com.zavro.helix";
  if (rc != 0) {
    run.stderr_text = "cannot start " + args[0];
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  // The joined script is only for the run; what the app left behind is
  // what the tests look at afterwards.
  if (script != options.script) stdfs::remove(script);

  std::ifstream in(err_file);
  run.stderr_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::istringstream lines(run.stderr_text);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kPrefix = "[e2e] ";
    if (!line.starts_with(kPrefix)) continue;
    auto json = nlohmann::json::parse(line.substr(kPrefix.size()), nullptr, false);
    if (!json.is_discarded()) run.reports.push_back(std::move(json));
  }
  return run;
}

// xvfb-run -a can pick a display number another run takes at the same moment;
// that start is retried, nothing else is.
inline AppRun run_app(const AppOptions& options) {
  AppRun run;
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = run_app_once(options);
    if (run.stderr_text.find("Xvfb failed to start") == std::string::npos) break;
  }
  return run;
}

}  // namespace zavro::e2e
