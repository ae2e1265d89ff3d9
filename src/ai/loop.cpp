/*
 * Drives one turn with a provider: build the body, post it, read the reply, then run tools,
 * answer, retry or fail. The dialect knows the provider's format, the toolbox runs the calls, and
 * the conversation, owned by run(), grows by the model's turn and the tool results after each tool
 * round that goes on. The consent shared with the tool calls is looked at once a round's calls
 * have all run, and can end the turn before the model is asked again. Errors from a request or a
 * final empty reply pass through the route's redactions.
 */
#include "ai/loop.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "ai/consent.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace zavro::ai::loop {

namespace {

using Clock = std::chrono::steady_clock;

// Measured in microseconds and divided by 1000.0 to keep the fraction: 1234 µs prints as "1.2ms".
std::string elapsed(Clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count() / 1000.0;
  return fmt::format("{:.1f}ms", ms);
}

void emit_progress(const ToolContext& context, const json& payload) {
  context.app.emit("chat-progress", nlohmann::ordered_json(payload));
}

}  // namespace

Toolbox standard_toolbox(const ToolContext& context) {
  auto defs = tools::tool_defs();
  if (context.read_only) {
    std::erase_if(defs, [](const tools::ToolDef& def) { return !tools::reads_only(def.name); });
  }
  return Toolbox{std::move(defs), [](std::string name, json input, const ToolContext& turn) {
                   return tools::execute_tool(std::move(name), std::move(input), turn);
                 }};
}

// `route` and `conversation` belong to the coroutine; the other three are references that must
// outlive it, which the clients' chat_with ensures by awaiting the run from its own frame.
Task<ChatResponse> run(const Dialect& dialect, Route route, json conversation, const ToolContext& context,
                       const Toolbox& toolbox) {
  platform::http::HttpClient client(platform::http::ClientOptions{
      .timeout = route.endpoint.timeout.value_or(kRequestTimeout), .extra_ca_pem = route.endpoint.extra_ca_pem});
  // Rewraps whatever standard exception was thrown as ai::Error, since its message may name the
  // request address.
  auto fail = [&](const std::exception& e) { return Error(redacted(e.what(), route.redact)); };

  int round = 0;
  int retries = 0;
  for (;;) {
    // Checked before every request: at most MAX_TOOL_ROUNDS go out, and the
    // tools of the last round have run before the turn fails.
    if (round > MAX_TOOL_ROUNDS - 1) throw Error(fmt::format("exceeded {} tool-call rounds", MAX_TOOL_ROUNDS));
    if (route.progress) {
      platform::log::line("chat", fmt::format("round {}: calling {}…", round, route.display_name));
      emit_progress(context, json{{"stage", "thinking"}});
    }
    const auto sent = Clock::now();
    Reading reading;
    try {
      auto body = dialect.body(conversation);
      auto reply = co_await client.post_json(route.url, std::move(body), route.headers);
      reading = dialect.read(reply);
    } catch (const std::exception& e) {
      throw fail(e);
    }
    if (route.progress)
      platform::log::line("chat", fmt::format("round {}: stop_reason={} in {}", round, reading.stop_reason, elapsed(sent)),
                          route.redact);

    switch (reading.kind) {
      case Reading::Kind::tools: {
        std::vector<json> results;
        results.reserve(reading.calls.size());
        for (auto& call : reading.calls) {
          if (route.progress) {
            // Logged before the call runs, because running it moves the input away.
            platform::log::line("chat", fmt::format("  → tool {}({})", call.name, call.input.dump()), route.redact);
            emit_progress(context, json{{"stage", "tool"}, {"tool", call.name}, {"label", route.tool_label ? route.tool_label(call.name) : "Working…"}});
          }
          const auto started = Clock::now();
          json result;
          try {
            // The name is copied, not moved: a dialect's append() may need it afterwards, as
            // Gemini's does.
            result = co_await toolbox.run(call.name, std::move(call.input), context);
          } catch (const std::exception& e) {
            // A tool reports its failures in its result; one that throws all
            // the same still answers the model rather than ending the turn.
            result = tools::error_object(redacted(e.what(), route.redact));
          }
          if (route.progress)
            platform::log::line("chat", fmt::format("  ← tool {} {} in {}", call.name,
                                                    tools::is_error(result) ? "ERROR" : "ok", elapsed(started)));
          // A failed call leaves a result too, which keeps results[i] paired with calls[i] for
          // append().
          results.push_back(std::move(result));
        }
        // An acting call the user has yet to see as a card ends the turn
        // here: the reply is the core's own text, and the card goes with it.
        if (context.consent && context.consent->halted() != consent::Halt::none)
          co_return ChatResponse{.text = context.consent->halt_text(),
                                 .provider = route.provider,
                                 .chart_data = context.chart_slot->take()};
        dialect.append(conversation, reading, std::move(results));
        ++round;
        break;
      }
      case Reading::Kind::answer:
        if (reading.empty_replaced && route.progress)
          platform::log::line("chat", fmt::format("empty final text (stop_reason={})", reading.stop_reason));
        co_return ChatResponse{.text = std::move(reading.text),
                               .provider = route.provider,
                               .chart_data = context.chart_slot->take()};
      case Reading::Kind::empty:
        // Retries are counted over the whole turn, not per round, and apart from the round limit:
        // with Gemini's 2 retries a turn can send up to 10 + 2 = 12 requests.
        if (reading.retryable && retries < route.malformed_retries) {
          ++retries;  // the same request again; the round does not advance
          break;
        }
        throw Error(redacted(reading.failure, route.redact));
    }
  }
}

}  // namespace zavro::ai::loop
