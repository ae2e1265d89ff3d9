// The three plug-ins the application registers with the shell.

#include <cstdint>

#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "platform/settings_store.hpp"
#include "platform/updater.hpp"
#include "platform/window/shell.hpp"

namespace zavro::platform::window {
namespace {

// Fills host.settings during attach. Builder::run looks at that pointer once every plug-in has
// been attached and throws when it is still null, so this plug-in must be registered for the
// window to open.
class SettingsStorePlugin : public Plugin {
 public:
  std::string name() const override { return "store"; }
  void attach(PluginHost& host) override {
    host.settings = SettingsStore::open(host.data_dir / "settings.json");
  }
};

// Checks for a release, then downloads (verified) and installs it on request.
// Updates found are kept by handle until the page closes them.
class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }

  // The updater's HTTPS client loads the system's CA store, which costs a
  // noticeable part of the window's start; it is built on the first check.
  void attach(PluginHost& host) override {
    // Builder::run attaches plug-ins before the page is loaded, so these two fields are set before
    // a command can start a task that reads them. In the test modes the configuration arrives with
    // no endpoints.
    shared_->config = host.context.updater;
    shared_->version = host.context.version;
  }

  // A call such as "plugin:updater|check" arrives here with the command "check". Network work goes
  // to a runtime task that answers later through resolve; returning false lets the shell answer
  // that the command was not found.
  bool invoke(const AppHandle&, const std::string& command, const nlohmann::json& args,
              const Resolve& resolve) override {
    if (command == "check") {
      runtime::spawn("updater", check(shared_, resolve));
      return true;
    }
    if (command == "close") {
      std::lock_guard lock(shared_->mutex);
      // Erasing an unknown handle does nothing, so closing twice also succeeds. A download under
      // way works on its own copy of the entry.
      shared_->found.erase(rid_of(args));
      resolve(Reply{true, nullptr});
      return true;
    }
    const bool download = command == "download" || command == "download_and_install";
    const bool install = command == "install" || command == "download_and_install";
    if (!download && !install) return false;
    runtime::spawn("updater", fetch_and_install(shared_, rid_of(args), download, install, resolve));
    return true;
  }

 private:
  struct Found {
    updater::Update update;
    std::optional<std::string> bytes;  // verified, once downloaded
  };
  // Owned jointly by the plug-in and its running tasks, so a task can finish after the plug-in is
  // gone. The mutex guards built, found and next.
  struct Shared {
    updater::UpdaterConfig config;
    std::string version;
    std::unique_ptr<updater::Updater> built;
    std::mutex mutex;

    // Takes the mutex itself, which is not recursive: never call it with the lock held. The
    // reference stays valid as long as Shared does, because built is not replaced once set.
    updater::Updater& updater() {
      std::lock_guard lock(mutex);
      if (!built) built = std::make_unique<updater::Updater>(config, version);
      return *built;
    }
    std::map<std::int64_t, Found> found;
    // Handles start at 1, so the 0 that rid_of returns for a bad argument matches no entry.
    std::int64_t next = 1;
  };

  // {"rid": 3} gives 3; a missing rid, the text "3" or arguments that are not an object give 0.
  static std::int64_t rid_of(const nlohmann::json& args) {
    auto it = args.is_object() ? args.find("rid") : args.end();
    return it != args.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
  }

  // Parameters are taken by value because the coroutine can outlive the invoke call that started
  // it.
  static runtime::Task<void> check(std::shared_ptr<Shared> shared, Resolve resolve) {
    try {
      // Without an endpoint there is nothing to ask: answer before building
      // the client, whose CA store loading would otherwise still be running
      // on a worker thread when a short-lived window exits.
      if (shared->config.endpoints.empty()) throw updater::UpdaterError("updater has no endpoint configured");
      auto update = co_await shared->updater().check();
      if (!update) {
        resolve(Reply{true, nullptr});
        co_return;
      }
      // Built before the update is moved into the map below, which would leave these fields empty.
      nlohmann::json answer = {{"version", update->version},
                               {"currentVersion", update->current_version},
                               {"date", update->date},
                               {"body", update->body},
                               {"rawJson", update->raw}};
      {
        std::lock_guard lock(shared->mutex);
        const std::int64_t rid = shared->next++;
        answer["rid"] = rid;
        // Stored before the answer goes out, so the page can use the handle as soon as it has it.
        shared->found.emplace(rid, Found{std::move(*update), std::nullopt});
      }
      resolve(Reply{true, std::move(answer)});
    } catch (const std::exception& e) {
      resolve(Reply{false, e.what()});
    }
  }

  static runtime::Task<void> fetch_and_install(std::shared_ptr<Shared> shared, std::int64_t rid,
                                               bool download, bool install, Resolve resolve) {
    try {
      std::optional<Found> found;
      {
        std::lock_guard lock(shared->mutex);
        // Copies the entry so that the lock is not held while the download is awaited.
        if (auto it = shared->found.find(rid); it != shared->found.end()) found = it->second;
      }
      if (!found) throw updater::UpdaterError("no such update");
      if (download) {
        found->bytes = co_await shared->updater().download(found->update);
        std::lock_guard lock(shared->mutex);
        // Looked up again because the page may have closed the handle meanwhile; the bytes are
        // then not kept, but this call can still install its own copy.
        if (auto it = shared->found.find(rid); it != shared->found.end()) it->second.bytes = found->bytes;
      }
      if (install) {
        // A plain "install" relies on bytes stored by an earlier "download" of the same handle.
        if (!found->bytes) throw updater::UpdaterError("update not downloaded yet");
        updater::Updater::install(*found->bytes);
      }
      resolve(Reply{true, nullptr});
    } catch (const std::exception& e) {
      resolve(Reply{false, e.what()});
    }
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool invoke(const AppHandle&, const std::string& command, const nlohmann::json& args,
              const Resolve& resolve) override {
    if (command == "exit") {
      auto code = args.is_object() ? args.find("code") : args.end();
      // A missing or non-integer code exits with 0.
      process::exit(code != args.end() && code->is_number_integer() ? code->get<int>() : 0);
    }
    if (command == "restart") {
      try {
        process::restart();
      } catch (const std::exception& e) {
        // Only a failed restart is answered.
        resolve(Reply{false, e.what()});
      }
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> settings_store_plugin() { return std::make_unique<SettingsStorePlugin>(); }
std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace zavro::platform::window
