// The dispatcher of tool calls, drawn from the tool table.
#include "ai/tools.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "ai/consent.hpp"
#include "ai/tool_kinds.hpp"
#include "ai/tool_table.hpp"
#include "ai/tool_support.hpp"
#include "commands/pause.hpp"

namespace zavro::ai::tools {

using nlohmann::json;

namespace {

// The call's tool, run the way its row says: with the call's venue adapter
// built first, or alone. A name that is no tool first needs a venue too,
// so it is only called unknown once a venue exists.
Task<json> dispatch(const ToolRow* row, const std::string& name, const json& input, const ToolContext& context,
                    const json* confirmed) {
  ToolRun run{name, input, context};
  run.confirmed = confirmed;
  if (row != nullptr && !row->on_venue) co_return co_await row->run(run);
  VenueAdapter venue = co_await build_adapter(context, input);
  if (!venue) co_return error_object(venue.message);
  run.adapter = std::move(venue.adapter);
  run.venue = venue.id;
  json result;
  if (row != nullptr)
    result = co_await row->run(run);
  else
    result = error_object(fmt::format("unknown tool: {}", name));
  if (run.reached)
    if (const auto activity = tool_activity(name, input, result)) emit_activity(context, *activity);
  co_return result;
}

// An acting call runs only for what the user confirmed at the start of the
// turn; any other is set out as this turn's proposal, with the card the
// user will see, and the model is told to ask first. When the user's YES
// agreed to words alone, or came after a market proposal's time, the turn
// ends with the card instead. Whatever a tool read on the way cannot
// confirm anything.
Task<json> consented(const std::string& name, const json& input, const ToolContext& context) {
  const ToolRow* row = find_tool(name);
  std::optional<json> key;
  if (row != nullptr && row->kind == Kind::acts) {
    // Nothing to confirm when the tool refuses the call by itself.
    key = co_await row->confirmation->key(input, context);
    if (key) {
      using Taken = consent::TurnConsent::Taken;
      const Taken taken = context.consent ? context.consent->take(name, *key) : Taken::no;
      if (taken != Taken::yes) {
        if (context.consent) {
          context.consent->propose(co_await proposal_of(*row, input, std::move(*key), context));
          if (taken == Taken::expired)
            context.consent->halt(consent::Halt::price_moved);
          else if (context.consent->words_only())
            context.consent->halt(consent::Halt::confirm);
        }
        co_return error_object(taken == Taken::expired ? expired_message(name) : unconfirmed_message(name));
      }
    }
  }
  json result = co_await dispatch(row, name, input, context, key ? &*key : nullptr);
  if (row != nullptr) co_await propose_from_result(*row, input, result, context);
  co_return result;
}

}  // namespace

Task<json> execute_tool(std::string name, json input, const ToolContext& context) {
  if (context.read_only && !reads_only(name)) {
    co_return error_object(fmt::format("{} is not available while an event rule is checked", name));
  }
  // Nothing a tool meets may end the turn: any escape is the tool's error.
  try {
    co_return co_await consented(name, input, context);
  } catch (const std::exception& e) {
    co_return error_object(e.what());
  } catch (...) {
    co_return error_object(fmt::format("{} failed", name));
  }
}

json error_object(std::string_view message) {
  json error = json::object();
  error["error"] = std::string(message);
  return error;
}

bool is_error(const json& result) { return result.is_object() && result.contains("error"); }

std::optional<json> paused_order_refusal() {
  if (!commands::pause::PAUSED.load(std::memory_order_acquire)) return std::nullopt;
  return error_object("Trading is paused. Resume to place orders.");
}

}  // namespace zavro::ai::tools
