/*
 * Finds a command by name in the table, runs its handler and hands the outcome to the message's
 * `resolve`. Synchronous handlers finish inside `dispatch`; asynchronous ones continue in a
 * spawned task. Whatever either kind throws goes through `reply_for`, so both fail in the same
 * form. An unknown name returns false with `resolve` untouched.
 */
#include "lib/dispatcher.hpp"

#include <cstdio>

#include "lib/command_table.hpp"
#include "platform/page_error.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {

namespace {

CommandReply failure(const std::exception& e) { return {false, e.what()}; }

// The reply for whatever a command threw, the same for both kinds of command.
CommandReply reply_for(const std::exception_ptr& error) {
  // The first matching handler wins, so the specific types stand before std::exception; a
  // CommandRejection caught there would lose its JSON value and answer with the dumped text.
  try {
    std::rethrow_exception(error);
  } catch (const CommandRejection& e) {
    return {false, e.value()};
  } catch (const platform::PageError& e) {
    nlohmann::ordered_json value{{"message", e.what()}};
    for (const auto& [key, detail] : e.details().items()) value[key] = detail;
    return {false, std::move(value)};
  } catch (const std::exception& e) {
    return failure(e);
  } catch (...) {
    return {false, "command failed"};
  }
}

platform::runtime::Task<void> run_async(CommandTable::AsyncRun run, platform::AppHandle app,
                                        CommandMessage message) {
  CommandReply reply;
  try {
    reply.value = co_await run(app, message.name, std::move(message.args), message.bytes_payload);
  } catch (...) {
    reply = reply_for(std::current_exception());
  }
  // Outside the try, so an exception from `resolve` itself cannot lead to a second answer.
  message.resolve(std::move(reply));
}

}  // namespace

bool CommandTable::dispatch(const platform::AppHandle& app, CommandMessage message) const {
  auto it = entries_.find(message.name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.run_async) {
    platform::runtime::spawn("dispatch", run_async(entry.run_async, app, std::move(message)));
    return true;
  }
  CommandReply reply;
  try {
    reply.value = entry.run_sync(app, message);
  } catch (...) {
    reply = reply_for(std::current_exception());
  }
  message.resolve(std::move(reply));
  return true;
}

bool CommandTable::is_async(std::string_view name) const {
  auto it = entries_.find(name);
  return it != entries_.end() && it->second.run_async != nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

const CommandTable& command_table() {
  // Built once, even when first calls run concurrently; a name registered twice throws out of this
  // initialiser, on first use.
  static const CommandTable table = [] {
    CommandTable t;
    register_all_commands(t);
    return t;
  }();
  return table;
}

bool dispatch(const platform::AppHandle& app, CommandMessage message) {
  return command_table().dispatch(app, std::move(message));
}

}  // namespace zavro::lib
