#pragma once
// The command table: each subsystem registers its commands in one function
// of its own (listed in lib/command_list.cpp), naming the handler and its
// parameters in order:
//
//   table.sync("set_theme", &theme::set_theme, app_handle, arg<std::string>("mode"));
//   table.async("get_price", &broker::get_price, app_handle, opt<std::string>("platform"),
//               arg<std::string>("pair"));
//
// Synchronous handlers return their result (or void); asynchronous ones are
// coroutines returning platform::runtime::Task<R>. A handler fails by
// throwing: the exception's message is the answer, or the value of a
// CommandRejection. Results become JSON through nlohmann's to_json, the
// ordered writer first, so records reach the page in declared member order.

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "platform/app_handle.hpp"
#include "platform/json_reader.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {

// A failure answered with a JSON value instead of a message text.
class CommandRejection : public std::exception {
 public:
  explicit CommandRejection(nlohmann::ordered_json value) : value_(std::move(value)), text_(value_.dump()) {}
  const nlohmann::ordered_json& value() const { return value_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  nlohmann::ordered_json value_;
  std::string text_;
};

// An argument that could not be read; what() is the whole answer text.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parameter specs, in the handler's parameter order.
struct AppParam {};
inline constexpr AppParam app_handle{};  // the application handle, never read from the payload
template <typename T>
struct Arg {
  const char* key;
};
template <typename T>
struct OptArg {
  const char* key;
};
template <typename T>
Arg<T> arg(const char* key) {
  return {key};
}
// Absent or null gives std::nullopt.
template <typename T>
OptArg<T> opt(const char* key) {
  return {key};
}

namespace detail {

struct Payload {
  const platform::AppHandle& app;
  const std::string& command;
  const nlohmann::json& args;
  bool bytes;
};

[[noreturn]] inline void invalid(const Payload& p, const char* key, const std::string& reason) {
  throw ArgumentError(platform::json::argument_rejection(p.command, key, reason));
}

// The member `key`, or nullptr when absent. A raw-bytes payload has no members.
inline const nlohmann::json* member(const Payload& p, const char* key) {
  if (p.bytes)
    invalid(p, key,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        p.command, key));
  if (!p.args.is_object()) return nullptr;
  auto it = p.args.find(key);
  return it == p.args.end() ? nullptr : &*it;
}

template <typename T>
T read_member(const Payload& p, const char* key, const nlohmann::json& value) {
  try {
    return platform::json::read_as<T>(value);
  } catch (const std::exception& e) {
    invalid(p, key, e.what());
  }
}

inline platform::AppHandle read(const Payload& p, AppParam) { return p.app; }

template <typename T>
T read(const Payload& p, Arg<T> spec) {
  const auto* value = member(p, spec.key);
  if (!value) invalid(p, spec.key, platform::json::missing_key(p.command, spec.key));
  return read_member<T>(p, spec.key, *value);
}

template <typename T>
std::optional<T> read(const Payload& p, OptArg<T> spec) {
  const auto* value = member(p, spec.key);
  if (!value || value->is_null()) return std::nullopt;
  return read_member<T>(p, spec.key, *value);
}

// Braced initialisation reads the arguments left to right, so the first
// unreadable one is the one reported.
template <typename... Specs>
auto read_all(const Payload& p, const std::tuple<Specs...>& specs) {
  return std::apply(
      [&](const auto&... spec) { return std::tuple<decltype(read(p, spec))...>{read(p, spec)...}; }, specs);
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// A record's ordered writer keeps its declared member order; a dynamic value
// (nlohmann::json) converts with its members in the sorted order it holds.
template <typename R>
nlohmann::ordered_json to_reply(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (is_optional<V>::value) {
    return result ? to_reply(*std::forward<R>(result)) : nlohmann::ordered_json(nullptr);
  } else if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
    return std::forward<R>(result);
  } else if constexpr (std::is_constructible_v<nlohmann::ordered_json, const V&>) {
    return nlohmann::ordered_json(result);
  } else {
    // Values with only a writer for dynamic JSON.
    return nlohmann::ordered_json(nlohmann::json(result));
  }
}

template <typename F, typename... Specs>
platform::runtime::Task<nlohmann::ordered_json> call_async(F handler, std::tuple<Specs...> specs,
                                                   platform::AppHandle app, std::string command,
                                                   nlohmann::json args, bool bytes) {
  Payload payload{app, command, args, bytes};
  auto values = read_all(payload, specs);
  using Awaitable = decltype(std::apply(handler, values));
  using R = typename Awaitable::value_type;
  if constexpr (std::is_void_v<R>) {
    co_await std::apply(handler, std::move(values));
    co_return nullptr;
  } else {
    co_return to_reply(co_await std::apply(handler, std::move(values)));
  }
}

}  // namespace detail

class CommandTable {
 public:
  using SyncRun = std::function<nlohmann::ordered_json(const platform::AppHandle&, const CommandMessage&)>;
  using AsyncRun = std::function<platform::runtime::Task<nlohmann::ordered_json>(
      platform::AppHandle, std::string, nlohmann::json, bool)>;

  template <typename F, typename... Specs>
  void sync(std::string name, F handler, Specs... specs) {
    SyncRun run = [handler, specs = std::tuple<Specs...>(specs...)](const platform::AppHandle& app,
                                                                     const CommandMessage& message) {
      detail::Payload payload{app, message.name, message.args, message.bytes_payload};
      auto values = detail::read_all(payload, specs);
      using R = decltype(std::apply(handler, std::move(values)));
      if constexpr (std::is_void_v<R>) {
        std::apply(handler, std::move(values));
        return nlohmann::ordered_json(nullptr);
      } else {
        return detail::to_reply(std::apply(handler, std::move(values)));
      }
    };
    add(std::move(name), Entry{std::move(run), nullptr});
  }

  template <typename F, typename... Specs>
  void async(std::string name, F handler, Specs... specs) {
    AsyncRun run = [handler, specs = std::tuple<Specs...>(specs...)](
                       platform::AppHandle app, std::string command, nlohmann::json args, bool bytes) {
      return detail::call_async(handler, specs, std::move(app), std::move(command), std::move(args), bytes);
    };
    add(std::move(name), Entry{nullptr, std::move(run)});
  }

  // True when the name is in the table: the message is then answered through
  // its resolver, at once (synchronous) or from a task on the shared runtime.
  bool dispatch(const platform::AppHandle& app, CommandMessage message) const;

  bool contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }
  bool is_async(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    SyncRun run_sync;
    AsyncRun run_async;
  };
  void add(std::string name, Entry entry) {
    if (!entries_.emplace(name, std::move(entry)).second)
      throw std::logic_error(fmt::format("command {} registered twice", name));
  }
  std::map<std::string, Entry, std::less<>> entries_;
};

// Adds every built subsystem's commands; defined in lib/command_list.cpp.
void register_all_commands(CommandTable& table);

// The program's table, built on first use.
const CommandTable& command_table();

}  // namespace zavro::lib
