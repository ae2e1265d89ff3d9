#include "ai/loop.hpp"

#include <chrono>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "platform/http.hpp"

namespace zavro::ai::loop {

namespace {

using Clock = std::chrono::steady_clock;

std::string elapsed(Clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count() / 1000.0;
  return fmt::format("{:.1f}ms", ms);
}

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Deepest nesting of arrays and objects in JSON text, stopping early once
// past `limit`; strings are skipped with their escapes.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

void emit_progress(const ToolContext& context, const json& payload) {
  context.app.emit("chat-progress", nlohmann::ordered_json(payload));
}

}  // namespace

Toolbox standard_toolbox() {
  return Toolbox{tools::tool_defs(), [](std::string name, json input, const ToolContext& context) {
                   return tools::execute_tool(std::move(name), std::move(input), context);
                 }};
}

json read_body(std::string_view name, const platform::http::Response& reply) {
  if (reply.body.size() > kMaxReplyBytes)
    throw Error(fmt::format("{} reply is too large ({} bytes; the limit is {} MiB)", name, reply.body.size(),
                            kMaxReplyBytes >> 20));
  if (too_deep(reply.body))
    throw Error(fmt::format("{} reply is nested too deeply (more than {} levels)", name, kMaxReplyDepth));
  return reply.json();
}

bool too_deep(std::string_view json_text) { return nesting_depth(json_text, kMaxReplyDepth) > kMaxReplyDepth; }

std::optional<std::string> error_message(const json& body) {
  if (!body.is_object()) return std::nullopt;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

void check_status(std::string_view name, std::string_view fallback, const platform::http::Response& reply,
                  const json& body) {
  if (reply.ok()) return;
  throw Error(fmt::format("{} {}: {}", name, reply.status, error_message(body).value_or(std::string(fallback))));
}

std::string redacted(std::string text, const std::vector<std::pair<std::string, std::string>>& redact) {
  for (const auto& [secret, stand_in] : redact) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + stand_in.size()))
      text.replace(at, secret.size(), stand_in);
  }
  return text;
}

Task<ChatResponse> run(const Dialect& dialect, Route route, json conversation, const ToolContext& context,
                       const Toolbox& toolbox) {
  platform::http::HttpClient client(platform::http::ClientOptions{
      .timeout = route.endpoint.timeout.value_or(kRequestTimeout), .extra_ca_pem = route.endpoint.extra_ca_pem});
  auto fail = [&](const std::exception& e) { return Error(redacted(e.what(), route.redact)); };

  int round = 0;
  int retries = 0;
  for (;;) {
    // Checked before every request: at most MAX_TOOL_ROUNDS go out, and the
    // tools of the last round have run before the turn fails.
    if (round > MAX_TOOL_ROUNDS - 1) throw Error(fmt::format("exceeded {} tool-call rounds", MAX_TOOL_ROUNDS));
    if (route.progress) {
      log_line(fmt::format("[chat] round {}: calling {}…", round, route.display_name));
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
      log_line(redacted(fmt::format("[chat] round {}: stop_reason={} in {}", round, reading.stop_reason,
                                    elapsed(sent)),
                        route.redact));

    switch (reading.kind) {
      case Reading::Kind::tools: {
        std::vector<json> results;
        results.reserve(reading.calls.size());
        for (auto& call : reading.calls) {
          if (route.progress) {
            log_line(redacted(fmt::format("[chat]   → tool {}({})", call.name, call.input.dump()), route.redact));
            emit_progress(context, json{{"stage", "tool"}, {"tool", call.name}, {"label", route.tool_label ? route.tool_label(call.name) : "Working…"}});
          }
          const auto started = Clock::now();
          json result;
          try {
            result = co_await toolbox.run(call.name, std::move(call.input), context);
          } catch (const std::exception& e) {
            // A tool reports its failures in its result; one that throws all
            // the same still answers the model rather than ending the turn.
            result = tools::error_object(redacted(e.what(), route.redact));
          }
          if (route.progress)
            log_line(fmt::format("[chat]   ← tool {} {} in {}", call.name, tools::is_error(result) ? "ERROR" : "ok",
                                 elapsed(started)));
          results.push_back(std::move(result));
        }
        dialect.append(conversation, reading, std::move(results));
        ++round;
        break;
      }
      case Reading::Kind::answer:
        if (reading.empty_replaced && route.progress)
          log_line(fmt::format("[chat] empty final text (stop_reason={})", reading.stop_reason));
        co_return ChatResponse{.text = std::move(reading.text),
                               .provider = route.provider,
                               .chart_data = context.chart_slot->take()};
      case Reading::Kind::empty:
        if (reading.retryable && retries < route.malformed_retries) {
          ++retries;  // the same request again; the round does not advance
          break;
        }
        throw Error(redacted(reading.failure, route.redact));
    }
  }
}

}  // namespace zavro::ai::loop
