/*
 * Carries calls and events between the page and the shell as text. bridge_script() defines the
 * page's API, whose invoke() posts a JSON message that parse_message() reads; the answer returns
 * through settle_script() under the same id, and emit_script() delivers events to listeners. The
 * URI helpers recognise the application's own page and map its addresses to asset paths.
 */
#include "platform/window/bridge.hpp"

namespace zavro::platform::window::bridge {
namespace {

// ASCII-only JSON: a value can never end the script or carry U+2028 into it.
std::string js_literal(const nlohmann::ordered_json& value) {
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// Each call waits in pending under its own id; settle() removes it first, so a second answer to
// the same id is ignored. Listeners are wrapped in entry objects, so one handler registered twice
// can be removed once. emit() walks a copy of the set, which lets handlers subscribe or
// unsubscribe while it runs, and one that throws does not stop the rest.
constexpr std::string_view kBridge = R"JS((() => {
  if (window.__HELIX__) return;
  const channel = window.webkit.messageHandlers.%HANDLER%;
  const token = %TOKEN%;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const api = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        try {
          channel.postMessage(JSON.stringify({ token, id, cmd, args: args === undefined ? {} : args }));
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = { handler };
      set.add(entry);
      return Promise.resolve(() => set.delete(entry));
    },
    settle(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      (ok ? call.resolve : call.reject)(value);
    },
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const { handler } of [...set]) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, "__HELIX__", { value: Object.freeze(api) });
})();
)JS";

// Replaces the first match only, which is enough because each marker occurs once in kBridge.
void replace(std::string& text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

std::optional<PageMessage> parse_message(std::string_view text) {
  // With exceptions off, bad JSON gives a discarded value, which fails the object test below.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto token = json.find("token");
  auto id = json.find("id");
  auto cmd = json.find("cmd");
  if (token == json.end() || !token->is_string() || id == json.end() ||
      !id->is_number_integer() || cmd == json.end() || !cmd->is_string()) {
    return std::nullopt;
  }
  PageMessage message;
  message.token = token->get<std::string>();
  message.id = id->get<std::int64_t>();
  message.cmd = cmd->get<std::string>();
  auto args = json.find("args");
  // Missing and null arguments both become an empty object; other values pass through with their
  // type unchanged.
  message.args = args == json.end() || args->is_null() ? nlohmann::json::object() : *args;
  return message;
}

bool is_own_uri(std::string_view uri) {
  const std::string prefix = fmt::format("{}://{}", kScheme, kHost);
  if (!uri.starts_with(prefix)) return false;
  std::string_view rest = uri.substr(prefix.size());
  return rest.empty() || rest.front() == '/';
}

std::string asset_path(std::string_view uri) {
  const std::string prefix = fmt::format("{}://{}", kScheme, kHost);
  std::string_view rest = uri.starts_with(prefix) ? uri.substr(prefix.size()) : uri;
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return "/";
  return std::string(rest);
}

std::string bridge_script(std::string_view token) {
  std::string script(kBridge);
  replace(script, "%HANDLER%", kHandler);
  // js_literal() supplies the quotes, so the marker has none. The token goes in last, so its text
  // is not searched for markers.
  replace(script, "%TOKEN%", js_literal(std::string(token)));
  return script;
}

std::string settle_script(std::int64_t id, bool ok, const nlohmann::ordered_json& value) {
  // The guard makes the script do nothing in a page where the bridge is not defined.
  return fmt::format("window.__HELIX__&&window.__HELIX__.settle({},{},{});", id, ok ? "true" : "false",
                     js_literal(value));
}

std::string emit_script(std::string_view event, const nlohmann::ordered_json& payload) {
  return fmt::format("window.__HELIX__&&window.__HELIX__.emit({},{});",
                     js_literal(std::string(event)), js_literal(payload));
}

std::string not_found(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }

}  // namespace zavro::platform::window::bridge
