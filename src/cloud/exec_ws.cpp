/*
 * Holds one WebSocket to the relay and works its requests one at a time: run connects, reads a
 * text frame and awaits handle_frame, which parses it, drops a repeated id, carries out the order
 * or rule write and posts the outcome. The next frame is not read until that post has ended. The
 * SeenRequests object belongs to run and outlives single connections, so a request sent again
 * after a reconnect is still recognised, though not after a restart of the program.
 */
#include "cloud/exec_ws.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cloud/config.hpp"
#include "cloud/exec_frame.hpp"
#include "cloud/mod.hpp"
#include "commands/broker.hpp"
#include "helix/platform.hpp"
#include "platform/log.hpp"
#include "platform/ws.hpp"
#include "sync/writer_flag.hpp"
#include "watcher/store.hpp"
#include "watcher/types.hpp"

namespace zavro::cloud::exec_ws {

namespace {

using Json = nlohmann::json;
using platform::runtime::Task;

std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string text_or(const Json& frame, const char* key, std::string fallback) {
  auto it = frame.find(key);
  return it != frame.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// The pointer looks into `frame`, so it is good only while the frame lives; handle_frame keeps the
// frame until the awaited execute or rule_write has ended.
const Json* member(const Json& frame, const char* key) {
  auto it = frame.find(key);
  return it == frame.end() ? nullptr : &*it;
}

// A constructor rather than an aggregate: GCC 12 mishandles aggregate
// temporaries holding strings in coroutines.
struct Outcome {
  Outcome() = default;
  Outcome(std::string status, std::optional<double> fill_size, std::optional<std::string> error)
      : status(std::move(status)), fill_size(fill_size), error(std::move(error)) {}
  std::string status;  // "filled" (the venue accepted it), "applied" or "failed"
  // Set for an accepted order only; the other outcomes post null.
  std::optional<double> fill_size;
  std::optional<std::string> error;

  static Outcome failed(std::string message) { return Outcome{"failed", std::nullopt, std::move(message)}; }
};

// A market order for the relay, under the same pause, size cap, dry-run and
// venue checks as an order from the desktop's own ticket.
Task<Outcome> execute(platform::AppHandle app, const Json& frame) {
  const auto lp = member(frame, "lp");
  if (!lp || !lp->is_string() || !helix::platform::from_str(lp->get_ref<const std::string&>()))
    co_return Outcome::failed("unknown lp");
  zavro::broker::OrderParams params;
  params.side = text_or(frame, "side", "buy");
  params.currency_pair = text_or(frame, "pair", "");
  if (params.currency_pair.empty()) co_return Outcome::failed("missing field `pair`");
  const auto size = member(frame, "size");
  params.quantity = size && size->is_number() ? size->get<double>() : 0.0;
  params.order_type = "market";

  std::optional<std::string> venue = lp->get<std::string>();
  std::string failure;
  commands::broker::ManualOrderResponse reply;
  // A throw from the order path becomes a failed outcome, so the relay still gets an answer for
  // its request.
  try {
    reply = co_await commands::broker::place_manual_order(app, std::move(venue), params, std::nullopt);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) co_return Outcome::failed(std::move(failure));
  // A dry run comes back without a throw and so needs its own test; otherwise the relay would be
  // told "filled" for an order that no venue has.
  if (reply.dry_run) co_return Outcome::failed("Dry run is on: the order was simulated and not sent to the venue.");
  // "filled" is the service's word for an order the venue accepted (placed):
  // the reply is not read, so the size is the one asked for, not a fill.
  co_return Outcome{"filled", params.quantity, std::nullopt};
}

// The store calls write the whole rule file: off the shared workers.
template <typename F>
Task<void> blocking(F fn) {
  co_await platform::runtime::run_blocking(std::move(fn));
}

// Missing or ill-typed fields are answered with a sentence before the store is called, and a throw
// on the way ends up in `failure`. Only an operation that got through reaches the flag and
// "applied" at the end.
Task<Outcome> rule_write(const Json& frame) {
  const std::string operation = text_or(frame, "operation", "");
  const auto rule_id = member(frame, "rule_id");
  const bool has_id = rule_id && rule_id->is_string();
  const auto payload = member(frame, "payload");
  std::string failure;
  try {
    if (operation == "create") {
      std::optional<watcher::types::Rule> rule;
      // An absent payload and one that read_value rejects both leave `rule` empty and get the same
      // answer.
      try {
        if (payload) rule = watcher::types::read_value<watcher::types::Rule>(*payload);
      } catch (const std::exception&) {
      }
      if (!rule) co_return Outcome::failed("create requires a full rule payload");
      if (auto fault = watcher::types::write_fault(*rule)) co_return Outcome::failed(std::move(*fault));
      auto store = [rule = std::move(*rule)]() mutable { watcher::store::upsert(std::move(rule)); };
      co_await blocking(std::move(store));
    } else if (operation == "update") {
      if (!has_id || !payload) co_return Outcome::failed("update requires rule_id + payload");
      if (!payload->is_object()) co_return Outcome::failed("update payload must be an object of rule fields");
      std::string id = rule_id->get<std::string>();
      // The closure takes its own copies because it is run apart from this coroutine, and `id` is
      // needed again below when no rule matches.
      auto change = [id, changes = *payload] { return watcher::store::patch_checked(id, changes); };
      const bool found = co_await platform::runtime::run_blocking(std::move(change));
      if (!found) co_return Outcome::failed(fmt::format("no rule with id {}", id));
    } else if (operation == "delete") {
      if (!has_id) co_return Outcome::failed("delete requires rule_id");
      // Nothing is read back from remove, so unless it throws, the answer is "applied" whether or
      // not a rule had this id.
      auto drop = [id = rule_id->get<std::string>()] { watcher::store::remove(id); };
      co_await blocking(std::move(drop));
    } else {
      co_return Outcome::failed(fmt::format("unknown operation: {}", operation));
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) co_return Outcome::failed(std::move(failure));
  // Set after the store call has ended, so a reader that loads the flag with acquire ordering also
  // sees the change. A failed operation has returned before this line and leaves the flag alone.
  sync::writer::DIRTY.store(true, std::memory_order_release);
  co_return Outcome{"applied", std::nullopt, std::nullopt};
}

}  // namespace

// Goes through config and so reads the settings and the keychain, which is why run calls it by way
// of run_blocking.
std::optional<std::string> ws_url(const platform::AppHandle& app) {
  auto link = config(app);
  if (!link || !link->token) return std::nullopt;
  if (!secure_base(link->base_url)) return std::nullopt;
  auto base = replace_first(replace_first(link->base_url, "https://", "wss://"), "http://", "ws://");
  return fmt::format("{}/rules/live?token={}", base, *link->token);
}

// The set answers the lookup and the queue keeps the order of arrival. Both hold the same ids, so
// an eviction has to take the id out of both. With capacity 2, the ids a, b, c leave b and c, and
// a would count as new again. A repeat does not renew an id's age.
bool SeenRequests::first_time(const std::string& id) {
  if (id.empty()) return true;
  if (ids_.contains(id)) return false;
  ids_.insert(id);
  order_.push_back(id);
  if (order_.size() > capacity_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

Task<void> handle_frame(platform::AppHandle app, std::string text, SeenRequests& seen) {
  Frame frame = read_frame(text);
  text.clear();
  if (frame.kind == Frame::Kind::ignored) {
    platform::log::line("cloud", fmt::format("execute relay: {}", frame.note));
    co_return;
  }
  // The id is remembered before the work starts, so a request that failed or was refused is not
  // tried again when it is resent, and no second result is posted for it.
  if (!seen.first_time(frame.request_id)) {
    platform::log::line("cloud", fmt::format("execute relay: request {} was already carried out; ignored", frame.request_id));
    co_return;
  }
  Outcome outcome;
  if (frame.refusal)
    outcome = Outcome::failed(std::move(*frame.refusal));
  else if (frame.kind == Frame::Kind::execute)
    outcome = co_await execute(app, frame.body);
  else
    outcome = co_await rule_write(frame.body);
  co_await execute_result(app, std::move(frame.request_id), std::move(outcome.status), std::nullopt,
                          outcome.fill_size, std::move(outcome.error));
}

Task<void> run(platform::AppHandle app, platform::runtime::Clock& clock, RelayOptions options) {
  using std::chrono::seconds;
  // Seconds to wait after a failed or lost connection: 1, 2, 4, 8, 16, 32, then 60 each time. A
  // successful connect sets it back to 1.
  int delay = 1;
  SeenRequests seen;
  auto back_off = [&delay] { delay = std::min(delay * 2, 60); };
  for (;;) {
    auto read_url = [app] { return ws_url(app); };
    const auto url = co_await platform::runtime::run_blocking(std::move(read_url));
    // Having no usable link is not a failed connection: the wait is a fixed 30 s and `delay` stays
    // as it is.
    if (!url) {
      co_await clock.sleep(seconds(30));
      continue;
    }
    std::optional<platform::ws::WsClient> channel;
    // C++ allows no co_await inside a catch handler, so the handler only notes the message, and
    // the log line and the sleep follow after it.
    std::string failure;
    try {
      platform::ws::ConnectOptions connect_options(std::chrono::milliseconds(15000), extra_ca_pem());
      connect_options.with_idle_timeout(options.idle_timeout);
      platform::ws::Headers no_headers;
      auto opened = co_await platform::ws::WsClient::connect(*url, std::move(no_headers), connect_options);
      channel.emplace(std::move(opened));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!channel) {
      // The URL carries the token; an error that quotes it must not.
      const auto token_at = url->find("?token=");
      if (token_at != std::string::npos) {
        const auto token = url->substr(token_at + 7);
        // Replaces each occurrence of the token. An empty token must be left out, because an empty
        // search text is found every time and the loop would not end.
        for (auto at = failure.find(token); !token.empty() && at != std::string::npos; at = failure.find(token))
          failure.replace(at, token.size(), "***");
      }
      platform::log::line("cloud", fmt::format("execute relay connect failed: {}", failure));
      co_await clock.sleep(seconds(delay));
      back_off();
      continue;
    }
    platform::log::line("cloud", "execute relay connected");
    delay = 1;
    for (;;) {
      std::optional<platform::ws::Message> message;
      // A read that throws is handled like a closed channel: both leave `message` empty and end
      // the inner loop, which leads to a reconnect.
      try {
        message = co_await channel->read();
      } catch (const std::exception&) {
        message.reset();
      }
      if (!message) break;
      if (message->binary) continue;
      // Caught per frame, so a request that throws costs a log line and not the connection.
      try {
        co_await handle_frame(app, std::move(message->data), seen);
      } catch (const std::exception& e) {
        platform::log::line("cloud", fmt::format("execute relay: a request failed: {}", e.what()));
      }
    }
    channel.reset();
    platform::log::line("cloud", "execute relay disconnected");
    co_await clock.sleep(seconds(delay));
    back_off();
  }
}

}  // namespace zavro::cloud::exec_ws
