/*
 * Starts the program and runs the window shell until it ends. `run` fixes the executable path,
 * takes the instance lock and applies the test hosts before it wires the shell, so a second copy
 * exits before any configuration is built. The configuration comes from a helper thread that is
 * joined before the shell runs. Page commands then enter through `forward_command`, which offers
 * them to the test wallet first and the command table second.
 */
#include "lib/run.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <pthread.h>

#include "lib/dispatcher.hpp"
#include "lib/instance.hpp"
#include "lib/setup.hpp"
#include "lib/test_venue_hosts.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/window/shell.hpp"

namespace zavro {
namespace {

namespace window = platform::window;

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;  // 8,388,608 bytes
// Linux limits a thread name to 15 characters plus the terminator; this one uses 12, and a longer
// one would not be set.
constexpr const char* kConfigThreadName = "helix-config";

// Builds the application configuration on its own named thread with an
// 8 MiB stack and waits for it.
window::AppContext build_configuration() {
  // Lives on this stack and is written by the thread through a pointer, so it may be read, or this
  // function left, only after pthread_join.
  struct Job {
    std::optional<window::AppContext> context;
    std::string error;
  } job;

  pthread_attr_t attr;
  pthread_t thread;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, kConfigStack);
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto& job = *static_cast<Job*>(p);
          pthread_setname_np(pthread_self(), kConfigThreadName);
          // An exception leaving a thread's start function would terminate the process, so its
          // text is carried back in `job.error`.
          try {
            job.context = window::build_app_context();
          } catch (const std::exception& e) {
            job.error = e.what();
          } catch (...) {
            job.error = "unknown error";
          }
          return nullptr;
        },
        &job);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    platform::log::line("app", fmt::format("fatal: cannot start the configuration thread with an 8 MiB stack: {}",
                          std::strerror(rc)));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    platform::log::line("app", fmt::format("building the application configuration failed: {}", job.error));
    platform::process::exit(101);
  }
  return std::move(*job.context);
}

// The glue the shell calls for every page command: forwarded unchanged.
bool forward_command(const platform::AppHandle& app, window::Command command) {
  lib::CommandMessage message;
  message.name = std::move(command.name);
  message.args = std::move(command.args);
  message.bytes_payload = command.bytes_payload;
  message.resolve = [resolve = std::move(command.resolve)](lib::CommandReply reply) {
    resolve(window::Reply{reply.ok, std::move(reply.value)});
  };
  // Moves from `message` only when it returns true, so on false the message is still whole for the
  // dispatch below.
  if (lib::forward_test_wallet_request(message)) return true;
  return lib::dispatch(app, std::move(message));
}

}  // namespace

void run() {
  // Pinned before anything can replace the executable, so a restart after an
  // update starts the new file.
  platform::process::executable_path();
  lib::hold_single_instance();
  lib::apply_test_venue_hosts();

  window::Builder shell;
  shell.plugin(window::settings_store_plugin())
      .plugin(window::updater_plugin())
      .plugin(window::process_plugin())
      .setup([](const platform::AppHandle& app) { lib::setup(app); })
      .invoke_handler(forward_command);

  const window::AppContext context = build_configuration();
  try {
    shell.run(context);
  } catch (const std::exception& e) {
    platform::log::line("app", fmt::format("fatal: error while running the application: {}", e.what()));
    platform::process::exit(1);
  }
}

}  // namespace zavro
