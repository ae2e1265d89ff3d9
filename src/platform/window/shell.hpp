#pragma once
// The desktop window shell as the core sees it: one window showing the
// embedded page, the page's command messages handed to a handler, pushed
// events delivered to the page. No GTK type appears here, so the core can
// assemble the shell without depending on GTK.

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/window/app_context.hpp"

namespace zavro::platform::window {

struct ShellError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The answer to one page call: the result, or (ok == false) the rejection;
// ordered, so a record keeps its declared member order on the way to the page.
struct Reply {
  bool ok = true;
  nlohmann::ordered_json value;
};
using Resolve = std::function<void(Reply)>;

// One call of the page's invoke(cmd, args).
struct Command {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  bool bytes_payload = false;
  Resolve resolve;  // exactly once, from any thread
};

// True when the handler took the command (it then answers through resolve);
// false makes the shell answer "Command {} not found".
using CommandHandler = std::function<bool(const AppHandle&, Command)>;
// Runs once on the main thread when the event loop is ready, before the page
// loads. Throwing abandons start-up.
using SetupHandler = std::function<void(const AppHandle&)>;

// What a plug-in sees while the shell is being assembled.
struct PluginHost {
  const AppContext& context;
  std::filesystem::path data_dir;
  std::shared_ptr<SettingsStore> settings;  // a store plug-in sets it
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Once, in registration order, before the window opens.
  virtual void attach(PluginHost&) {}
  // Serves the shell command "plugin:<name>|<command>" (already checked
  // against the configuration's list); false when there is no such command.
  virtual bool invoke(const AppHandle&, const std::string& /*command*/,
                      const nlohmann::json& /*args*/, const Resolve& /*resolve*/) {
    return false;
  }
};

// The three plug-ins of the application: the key-value settings store
// ("settings.json" in the application data directory), the self-updater
// (endpoint and key from the configuration) and process exit and restart.
std::unique_ptr<Plugin> settings_store_plugin();
std::unique_ptr<Plugin> updater_plugin();
std::unique_ptr<Plugin> process_plugin();

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHandler handler);
  Builder& invoke_handler(CommandHandler handler);

  // Creates the window, calls the setup routine once the event loop is
  // ready, loads the page and serves it until the last window closes.
  // Throws ShellError when the shell cannot run or the setup failed.
  void run(const AppContext& context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zavro::platform::window
