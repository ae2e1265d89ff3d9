#include "platform/window/shell.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "platform/window/bridge.hpp"
#include "platform/window/coalescer.hpp"
#include "platform/window/paint_path.hpp"

namespace zavro::platform::window {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Test-only: a script file injected after the bridge, and the report command
// it may call. Both are absent unless this variable is set.
constexpr const char* kE2eEnv = "HELIX_E2E_SCRIPT";
// Test-only, with the script: where the script's "e2e_snapshot" writes a PNG
// of what the window shows. The page never chooses the path: a script
// taking several pictures may only name each one, {"name": "answer"} writing
// "shot-answer.png" beside "shot.png".
constexpr const char* kE2eSnapshotEnv = "HELIX_E2E_SNAPSHOT";
constexpr std::string_view kE2eSnapshot = "e2e_snapshot";

// The file of one picture: the configured one, or the named one beside it;
// nothing for a name that is not 1 to 40 of a-z, 0-9 and "-".
std::optional<std::string> e2e_snapshot_file(const std::string& configured, const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("name")) return configured;
  const auto& name = args["name"];
  if (!name.is_string()) return std::nullopt;
  const auto& text = name.get_ref<const std::string&>();
  if (text.empty() || text.size() > 40) return std::nullopt;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  const std::filesystem::path path(configured);
  return (path.parent_path() / (path.stem().string() + "-" + text + path.extension().string())).string();
}

// Start-up check (HELIX_SMOKE=1, used by scripts/test through scripts/run):
// once the page's first load has finished and it answered a core command and
// a shell command through the bridge, one line goes to standard output and
// the app quits with status 0. A watchdog fails the run when that does not
// happen in time. Inert unless the variable is set.
constexpr const char* kSmokeEnv = "HELIX_SMOKE";
constexpr std::string_view kSmokeReport = "smoke_report";
constexpr guint kSmokeSeconds = 120;
constexpr std::string_view kSmokeScript = R"js((() => {
  const helix = window.__HELIX__;
  const report = (o) => helix.invoke("smoke_report", o);
  Promise.all([helix.invoke("plugin:app|version", {}), helix.invoke("get_theme", {})])
    .then(([version, theme]) => report({ ok: true, version, theme }),
          (e) => report({ ok: false, error: String(e) }));
})();)js";

// What callbacks from other threads reach. It outlives the window, so a late
// answer finds `view` null and is dropped.
struct Target {
  WebKitWebView* view = nullptr;  // main thread only

  // Scripts for the page (events, answers), kept in the order they came.
  // Feeds can push events far faster than the page draws, so market events
  // wait for the next frame interval, a newer state of a pair replacing the
  // older one; whatever has queued up by the time of the flush is evaluated
  // at once, each event still its own emit() in the page. The next batch
  // goes only once the page has run the last one.
  std::mutex queue_mutex;
  FrameCoalescer queued;
};

// One queued main-thread call: runs once, and no exception leaves GTK's loop.
gboolean run_main_call(gpointer p) {
  try {
    (*static_cast<std::function<void()>*>(p))();
  } catch (const std::exception& e) {
    platform::log::line("shell", fmt::format("main-thread callback failed: {}", e.what()));
  } catch (...) {
    platform::log::line("shell", "main-thread callback failed");
  }
  return G_SOURCE_REMOVE;
}

void free_main_call(gpointer p) { delete static_cast<std::function<void()>*>(p); }

// Runs `f` on the main thread: at once when called there, else queued.
void on_main(std::function<void()> f) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_call, new std::function<void()>(std::move(f)),
                             free_main_call);
}

// Runs `f` on the main thread after `delay_ms`.
void on_main_after(guint delay_ms, std::function<void()> f) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run_main_call, new std::function<void()>(std::move(f)),
                     free_main_call);
}

void evaluate(const Target& target, const std::string& script) {
  if (!target.view) return;
  webkit_web_view_evaluate_javascript(target.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void flush_scripts(const std::shared_ptr<Target>& target);

// Asks for a flush after `delay`, on the main thread.
void schedule_flush(const std::shared_ptr<Target>& target, FrameCoalescer::Clock::duration delay) {
  if (delay <= FrameCoalescer::Clock::duration::zero()) {
    on_main([target] { flush_scripts(target); });
    return;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  on_main_after(static_cast<guint>(ms), [target] { flush_scripts(target); });
}

// The page has run the last batch (or failed to): what came meanwhile goes.
void batch_delivered(const std::shared_ptr<Target>& target) {
  std::optional<FrameCoalescer::Clock::duration> flush;
  {
    std::lock_guard lock(target->queue_mutex);
    flush = target->queued.delivered(FrameCoalescer::Clock::now());
  }
  if (flush) schedule_flush(target, *flush);
}

void flush_scripts(const std::shared_ptr<Target>& target) {
  std::vector<std::string> scripts;
  {
    std::lock_guard lock(target->queue_mutex);
    scripts = target->queued.take(FrameCoalescer::Clock::now());
    if (!scripts.empty() && target->view) target->queued.sent();
  }
  if (scripts.empty() || !target->view) return;
  std::size_t size = 0;
  for (const auto& script : scripts) size += script.size() + 32;
  std::string batch;
  batch.reserve(size);
  for (const auto& script : scripts) {
    // One failing script must not stop the ones queued after it.
    batch += "try{";
    batch += script;
    batch += "}catch(e){console.error(e);}";
  }
  // The batch ends with `undefined`, so no value is carried back.
  batch += "void 0;";
  // The callback comes on the main thread once the page has run the batch,
  // or with an error when it could not (the page went away or navigated).
  auto* hold = new std::shared_ptr<Target>(target);
  webkit_web_view_evaluate_javascript(
      target->view, batch.c_str(), static_cast<gssize>(batch.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Target>> target(static_cast<std::shared_ptr<Target>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        batch_delivered(*target);
      },
      hold);
}

void queue_script(const std::shared_ptr<Target>& target, std::string script, std::string state_key = {},
                  bool urgent = true) {
  std::optional<FrameCoalescer::Clock::duration> flush;
  {
    std::lock_guard lock(target->queue_mutex);
    flush = target->queued.add(FrameCoalescer::Clock::now(), std::move(state_key), std::move(script), urgent);
  }
  if (flush) schedule_flush(target, *flush);
}

std::string_view text_member(const nlohmann::ordered_json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

class ShellEvents : public EventSink {
 public:
  explicit ShellEvents(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    try {
      std::string script = bridge::emit_script(event, payload);
      // Market data goes at the page's frame pace; every other event at once.
      if (event == "market-ws-message" && payload.is_object()) {
        std::string key = market_state_key(text_member(payload, "platform"), text_member(payload, "channel"),
                                                 text_member(payload, "pair"));
        queue_script(target_, std::move(script), std::move(key), false);
      } else {
        queue_script(target_, std::move(script), {}, event != "market-ws-status");
      }
    } catch (...) {
      // A sink never throws into the core.
    }
  }

 private:
  std::shared_ptr<Target> target_;
};

// Settles call `id` of the page once, from whatever thread answers.
Resolve make_resolve(std::shared_ptr<Target> target, std::int64_t id) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [target = std::move(target), id, done](Reply reply) {
    if (done->exchange(true)) return;
    queue_script(target, bridge::settle_script(id, reply.ok, reply.value));
  };
}

std::string text_of(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

struct Builder::State {
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHandler setup;
  CommandHandler handler;

  // While running; touched on the main thread only.
  const AppContext* context = nullptr;
  std::shared_ptr<Target> target = std::make_shared<Target>();
  std::optional<AppHandle> app;
  std::string token;
  GtkWidget* window = nullptr;
  bool e2e = false;
  std::string e2e_snapshot;
  bool smoke = false;
  bool smoke_started = false;
  guint smoke_watchdog = 0;
  std::string failure;
  std::string smoke_failure;

  void serve(WebKitURISchemeRequest* request);
  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void receive(WebKitJavascriptResult* result);
  void snapshot(const nlohmann::json& args, const Resolve& resolve);
  void shell_command(const std::string& name, const nlohmann::json& args, const Resolve& resolve);
  void ready();
  void smoke_loaded();
  void smoke_report(const nlohmann::json& args);
};

void Builder::State::serve(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const Asset* asset = bridge::is_own_uri(uri) ? find_asset(context->assets, bridge::asset_path(uri)) : nullptr;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Stored compressed; the stream owns the decoded copy and frees it.
  std::string bytes;
  try {
    bytes = decompress(*asset);
  } catch (const std::exception& e) {
    platform::log::line("shell", e.what());
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "%s", e.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = bytes.size();
  gpointer copy = g_memdup2(bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean Builder::State::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target_uri = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && bridge::is_own_uri(target_uri)) {
    webkit_policy_decision_use(decision);
  } else {
    // Other origins open through "open_external", never in this view.
    platform::log::line("shell", "navigation away from the application refused");
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void Builder::State::receive(WebKitJavascriptResult* result) {
  auto message = bridge::parse_message(text_of(result));
  const char* page = target->view ? webkit_web_view_get_uri(target->view) : nullptr;
  if (!message) {
    platform::log::line("shell", "malformed message from the page refused");
    return;
  }
  if (!page || !bridge::is_own_uri(page) || message->token != token) {
    platform::log::line("shell", "message from a foreign frame refused");
    return;
  }
  Resolve resolve = make_resolve(target, message->id);
  const std::string& name = message->cmd;
  try {
    if (e2e && name == bridge::kE2eReport) {
      platform::log::line("e2e", message->args.dump());
      resolve(Reply{true, nullptr});
      if (message->args.is_object() && message->args.value("done", false)) {
        g_idle_add([](gpointer w) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(w));
          return G_SOURCE_REMOVE;
        }, window);
      }
      return;
    }
    if (e2e && name == kE2eSnapshot) {
      snapshot(message->args, resolve);
      return;
    }
    if (smoke && name == kSmokeReport) {
      resolve(Reply{true, nullptr});
      smoke_report(message->args);
      return;
    }
    if (name.starts_with(kPluginPrefix)) {
      shell_command(name, message->args, resolve);
      return;
    }
    bool taken = handler && handler(*app, Command{name, std::move(message->args), false, resolve});
    if (!taken) resolve(Reply{false, bridge::not_found(name)});
  } catch (const std::exception& e) {
    resolve(Reply{false, e.what()});
  } catch (...) {
    resolve(Reply{false, fmt::format("command {} failed", name)});
  }
}

// Writes the visible part of the page to the e2e snapshot file.
void Builder::State::snapshot(const nlohmann::json& args, const Resolve& resolve) {
  if (e2e_snapshot.empty()) return resolve(Reply{false, "no snapshot file configured"});
  auto file = e2e_snapshot_file(e2e_snapshot, args);
  if (!file) return resolve(Reply{false, "snapshot name refused"});
  struct Job {
    std::string path;
    Resolve resolve;
  };
  webkit_web_view_get_snapshot(
      target->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!surface) {
          job->resolve(Reply{false, error ? error->message : "snapshot failed"});
          if (error) g_error_free(error);
          return;
        }
        const cairo_status_t status = cairo_surface_write_to_png(surface, job->path.c_str());
        cairo_surface_destroy(surface);
        if (status == CAIRO_STATUS_SUCCESS) {
          job->resolve(Reply{true, job->path});
        } else {
          job->resolve(Reply{false, cairo_status_to_string(status)});
        }
      },
      new Job{std::move(*file), resolve});
}

void Builder::State::shell_command(const std::string& name, const nlohmann::json& args,
                                   const Resolve& resolve) {
  const auto& allowed = context->shell_commands;
  if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
    resolve(Reply{false, fmt::format("{} not allowed", name)});
    return;
  }
  const std::string rest = name.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  const std::string area = rest.substr(0, bar);
  const std::string command = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
  if (area == "app") {
    if (command == "version") return resolve(Reply{true, context->version});
    if (command == "name") return resolve(Reply{true, context->product_name});
    if (command == "identifier") return resolve(Reply{true, context->identifier});
  }
  for (auto& plugin : plugins) {
    if (plugin->name() == area && plugin->invoke(*app, command, args, resolve)) return;
  }
  resolve(Reply{false, bridge::not_found(name)});
}

void Builder::State::ready() {
  try {
    if (setup) setup(*app);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) {
    gtk_main_quit();
    return;
  }
  // Loaded only now, so no command can arrive before setup has returned.
  webkit_web_view_load_uri(target->view, context->window.url.c_str());
}

// The page's first load has finished: one round trip through the bridge.
void Builder::State::smoke_loaded() {
  if (smoke_started) return;
  smoke_started = true;
  evaluate(*target, std::string(kSmokeScript));
}

void Builder::State::smoke_report(const nlohmann::json& args) {
  if (!args.is_object() || !args.value("ok", false)) {
    smoke_failure = fmt::format("the page's commands failed: {}", args.dump());
  } else {
    std::string line = fmt::format("[smoke] page loaded (version {}, theme {})\n",
                                   args.value("version", "?"), args.value("theme", "?"));
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  if (window) gtk_widget_destroy(window);
}

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHandler handler) {
  state_->setup = std::move(handler);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  state_->handler = std::move(handler);
  return *this;
}

void Builder::run(const AppContext& context) {
  State& s = *state_;
  s.context = &context;
  // The test modes drive the real window on machines that must not reach
  // the maker's update server: their updater has no endpoint, so its check
  // fails at once and the page only logs it.
  const bool test_mode = (std::getenv(kE2eEnv) && *std::getenv(kE2eEnv)) ||
                         (std::getenv(kSmokeEnv) && *std::getenv(kSmokeEnv) && std::string_view(std::getenv(kSmokeEnv)) != "0");
  std::optional<AppContext> offline;
  if (test_mode) {
    offline = context;
    offline->updater.endpoints.clear();
    s.context = &*offline;
  }
  // Before GTK and the runtime start threads, and before the web process
  // starts: it may set the web process's painter in the environment.
  if (choose_paint_path()) platform::log::line("shell", "only software graphics devices: the page is painted by the CPU");
  if (!gtk_init_check(nullptr, nullptr)) throw ShellError("cannot open the display");
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  runtime::start();

  PluginHost host{*s.context, fs::app_data_dir(), nullptr};
  for (auto& plugin : s.plugins) plugin->attach(host);
  if (!host.settings) throw ShellError("no settings store plug-in registered");
  s.app.emplace(std::make_shared<ShellEvents>(s.target), host.settings, host.data_dir);
  s.token = crypto::hex_encode(crypto::random_bytes(16));

  std::string e2e_script;
  if (const char* path = std::getenv(kE2eEnv); path && *path) {
    e2e_script = fs::read_file(path);
    s.e2e = true;
    if (const char* png = std::getenv(kE2eSnapshotEnv); png && *png) s.e2e_snapshot = png;
  }
  if (const char* smoke = std::getenv(kSmokeEnv); smoke && *smoke && std::string_view(smoke) != "0") {
    s.smoke = true;
  }

  // The web view's own storage stays in a folder of its own, apart from the
  // application's files.
  const std::string web_data = (host.data_dir / "webview").string();
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "hsts-cache-directory", web_data.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  webkit_web_context_register_uri_scheme(
      web, std::string(bridge::kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<State*>(self)->serve(request); },
      &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(bridge::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(bridge::kScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string own_pages = fmt::format("{}://{}/*", bridge::kScheme, bridge::kHost);
  const char* allow[] = {own_pages.c_str(), nullptr};
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(bridge::bridge_script(s.token));
  if (s.e2e) add_script(e2e_script);
  const std::string signal = fmt::format("script-message-received::{}", bridge::kHandler);
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     static_cast<State*>(self)->receive(result);
                   }),
                   &s);
  webkit_user_content_manager_register_script_message_handler(content, std::string(bridge::kHandler).c_str());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer self) -> gboolean {
                     return static_cast<State*>(self)->decide(d, t);
                   }),
                   &s);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     platform::log::line("shell", fmt::format("web process ended (reason {})", static_cast<int>(reason)));
                   }),
                   nullptr);

  if (s.smoke) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<State*>(self)->smoke_loaded();
                     }),
                     &s);
    s.smoke_watchdog = g_timeout_add_seconds(kSmokeSeconds,
                          [](gpointer self) -> gboolean {
                            auto& state = *static_cast<State*>(self);
                            state.smoke_watchdog = 0;
                            state.smoke_failure =
                                fmt::format("the page did not load within {} s", kSmokeSeconds);
                            if (state.window) gtk_widget_destroy(state.window);
                            return G_SOURCE_REMOVE;
                          },
                          &s);
  }

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s.window);
  gtk_window_set_title(window, context.window.title.c_str());
  gtk_window_set_default_size(window, context.window.width, context.window.height);
  GdkGeometry hints{};
  hints.min_width = context.window.min_width;
  hints.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  s.target->view = view;
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto& state = *static_cast<State*>(self);
                     state.target->view = nullptr;
                     state.window = nullptr;
                     gtk_main_quit();
                   }),
                   &s);
  gtk_widget_show_all(s.window);
  gtk_window_present(window);

  g_idle_add_full(G_PRIORITY_HIGH,
                  [](gpointer self) -> gboolean {
                    static_cast<State*>(self)->ready();
                    return G_SOURCE_REMOVE;
                  },
                  &s, nullptr);
  gtk_main();
  if (s.smoke_watchdog) g_source_remove(s.smoke_watchdog);

  if (!s.failure.empty()) throw ShellError(fmt::format("setup failed: {}", s.failure));
  if (!s.smoke_failure.empty()) throw ShellError(fmt::format("[smoke] start-up check failed: {}", s.smoke_failure));
}

}  // namespace zavro::platform::window
