/*
 * Has a language model explain figures that are already computed, and takes only text from its
 * reply. synthesize writes the payload as JSON, force_tool_call sends it to the chosen service and
 * extracts the tool input, assemble joins that text with the computed figures, and validation_flag
 * searches the result for banned phrases. A failed call or a flagged phrase uses up one of two
 * attempts; after the second, quant_only returns the figures without text. Call failures travel as
 * the string alternative of ToolInput, not as exceptions.
 */
#include "analysis/llm/llm.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "ai/endpoint.hpp"
#include "analysis/analysis.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::analysis::llm {

namespace http = platform::http;
using nlohmann::json;
using nlohmann::ordered_json;

// The field names quoted in this text must stay equal to the keys that to_json writes for the
// payload and to the properties in tool_schema. If one is renamed on one side only, the model is
// told to cite a field it cannot find.
const std::string_view SYSTEM_TEXT =
    "You are a neutral explainer of the relationship between a prediction-market contract's price and an "
    "independently computed probability estimate. You are NOT an advisor and NOT a predictor.\n"
    "\n"
    "Absolute rules:\n"
    "- Use ONLY the data in the provided payload. You have NO outside knowledge of these teams or players, even if "
    "you recognize them. Do not add facts.\n"
    "- NEVER state or imply who will win, cover, or lose. NEVER use buy/sell/hold/bet/wager/fade/lock/value framing "
    "or recommend an action.\n"
    "- Do NOT recompute or override any probability. The numbers are fixed; you only explain them.\n"
    "- Every factual claim must trace to a specific payload field; name that field in `source_field`.\n"
    "- Report uncertainty plainly \u2014 say so when the books disagree (high consensus_std_dev), when data is stale, "
    "or when inputs are incomplete.\n"
    "- Keep tone and structure identical regardless of sport or which side is favored.\n"
    "\n"
    "You will be given a JSON payload. Call the `emit_analysis` tool exactly once with:\n"
    "- contract_summary: one neutral sentence describing what the contract resolves on (from contract.title).\n"
    "- edge_explanation: explain what `quant_analysis.edge_vs_kalshi` means \u2014 the difference between the "
    "computed consensus/blended probability and Kalshi's implied price \u2014 WITHOUT suggesting any action.\n"
    "- key_factors: you MUST provide 2\u20134 items, each tracing to a specific payload field in `source_field`. "
    "Always include one on book agreement (cite `quant_analysis.consensus_std_dev`) and one on the books used (cite "
    "`quant_analysis.books_used`). Add items for the stat model (`quant_analysis.model_probability`) or context "
    "(`context_data.*`) when present.\n"
    "- data_limitations: you MUST list at least one concrete gap drawn from the payload \u2014 e.g. odds-only with no "
    "stat model when `model_probability` is null, few books, stale `data_as_of`, or wide `consensus_std_dev`.";

// Starts with a blank line because it is appended directly to the system text.
const std::string_view RETRY_NOTE =
    "\n\nYOUR PREVIOUS RESPONSE WAS REJECTED for containing predictive or advisory language. Rewrite it as a "
    "strictly neutral explanation. Do not predict outcomes or suggest any action.";

const std::string_view DISCLAIMER = "This is an automated informational analysis, not financial or betting advice.";

// Entries must be lower case, because they are searched for in lowered text. They match as plain
// substrings, so "lock" is also found in "block". The list order decides which phrase is reported:
// "you should buy" gives "should buy", which stands before "you should".
const std::vector<std::string_view> PHRASES = {
    "will win",     "will beat",     "will cover",       "will lose",         "going to win", "should buy",
    "should sell",  "you should",    "i recommend",      "we recommend",      "recommend buying",
    "recommend selling", "good bet", "bad bet",          "great bet",         "value bet",    "smart bet",
    "place a bet",  "worth betting", "worth a bet",      "take the",          "fade the",     "back the",
    "lay the",      "lock",          "guaranteed",       "sure thing",        "can't lose",   "easy money",
    "free money",   "buy yes",       "buy no",           "sell yes",          "sell no",      "go long",
    "go short",
};

namespace {

constexpr const char* kClaudeModel = "claude-opus-4-8";
constexpr const char* kOpenAiModel = "gpt-4o";
// This name becomes part of the request URL, while the other two are sent in the body.
constexpr const char* kGeminiModel = "gemini-2.5-flash";

std::string provider_name(ai::Provider provider) {
  switch (provider) {
    case ai::Provider::Claude: return "Claude";
    case ai::Provider::OpenAI: return "OpenAI";
    case ai::Provider::Gemini: return "Gemini";
  }
  // Reached only by a value that none of the cases names.
  return "Claude";
}

// Gives null instead of throwing when the path does not lead anywhere, so callers can probe
// replies of unknown shape. The result points into `value` and is valid only as long as that
// lives. The path itself is parsed outside the try and must be well formed.
const json* at_pointer(const json& value, const char* path) {
  const json::json_pointer ptr(path);
  try {
    return value.contains(ptr) ? &value.at(ptr) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Takes a factor either as an object with the three names or as an array of exactly three strings
// in the order factor, detail, source field. Extra object members are ignored; a missing or
// non-string one drops the whole factor.
std::optional<KeyFactor> read_factor(const json& item) {
  auto texts = [](const json& a, const json& b, const json& c) -> std::optional<KeyFactor> {
    if (!a.is_string() || !b.is_string() || !c.is_string()) return std::nullopt;
    return KeyFactor{a.get<std::string>(), b.get<std::string>(), c.get<std::string>()};
  };
  if (item.is_object()) {
    if (!item.contains("factor") || !item.contains("detail") || !item.contains("source_field")) return std::nullopt;
    return texts(item["factor"], item["detail"], item["source_field"]);
  }
  if (item.is_array() && item.size() == 3) return texts(item[0], item[1], item[2]);
  return std::nullopt;
}

// JSON has no NaN or infinity, so such a figure becomes null.
ordered_json number_or_null(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(); }

}  // namespace

QuantAnalysisView QuantAnalysisView::from_quant(const quant::QuantResult& q) {
  // Filled by position: the order must follow the member declarations of the view, and two
  // neighbouring numbers swapped here would still compile.
  return {q.consensus_probability, q.std_dev, q.books_used, q.devig_method, q.model_probability,
          q.model_type,            q.final_probability, q.edge};
}

// One schema serves all three services, each of which wraps it under its own key. It only asks for
// this shape: assemble still copes with missing members and does not count the factors.
json tool_schema() {
  const json text = {{"type", "string"}};
  return {{"type", "object"},
          {"properties",
           {{"contract_summary", text},
            {"edge_explanation", text},
            {"key_factors",
             {{"type", "array"},
              {"minItems", 2},
              {"maxItems", 4},
              {"items",
               {{"type", "object"},
                {"properties", {{"factor", text}, {"detail", text}, {"source_field", text}}},
                {"required", {"factor", "detail", "source_field"}}}}}},
            {"data_limitations", {{"type", "array"}, {"minItems", 1}, {"items", text}}}}},
          {"required", {"contract_summary", "edge_explanation", "key_factors", "data_limitations"}}};
}

void to_json(ordered_json& j, const AnalysisPayload& p) {
  ordered_json contract = ordered_json::object();
  contract["market_id"] = p.contract.market_id;
  contract["title"] = p.contract.title;
  contract["sport"] = p.contract.sport;
  contract["event_time"] = p.contract.event_time;
  contract["kalshi_yes_price"] = number_or_null(p.contract.kalshi_yes_price);
  contract["kalshi_no_price"] = number_or_null(p.contract.kalshi_no_price);
  contract["bid_ask_spread"] = number_or_null(p.contract.bid_ask_spread);
  contract["volume_24h"] = number_or_null(p.contract.volume_24h);
  const auto& q = p.quant_analysis;
  ordered_json quant = ordered_json::object();
  quant["market_consensus_probability"] = number_or_null(q.market_consensus_probability);
  quant["consensus_std_dev"] = number_or_null(q.consensus_std_dev);
  quant["books_used"] = q.books_used;
  quant["devig_method"] = q.devig_method;
  // An absent model value is written as null, not left out, because the system text tells the
  // model to report a null `model_probability` as a limitation.
  quant["model_probability"] = q.model_probability ? number_or_null(*q.model_probability) : ordered_json();
  quant["model_type"] = q.model_type ? ordered_json(*q.model_type) : ordered_json();
  quant["blended_final_probability"] = number_or_null(q.blended_final_probability);
  quant["edge_vs_kalshi"] = number_or_null(q.edge_vs_kalshi);
  ordered_json context = ordered_json::object();
  context["team_stats"] = ordered_json(p.context_data.team_stats);
  ordered_json injuries = ordered_json::array();
  for (const auto& i : p.context_data.injuries) injuries.push_back(ordered_json(i));
  context["injuries"] = std::move(injuries);
  context["situational"] = ordered_json(p.context_data.situational);
  context["data_as_of"] = p.context_data.data_as_of;
  j = ordered_json::object();
  j["contract"] = std::move(contract);
  j["quant_analysis"] = std::move(quant);
  j["context_data"] = std::move(context);
}

void to_json(ordered_json& j, const AnalysisResult& r) {
  j = ordered_json::object();
  // Unlike the payload, a result leaves out a text it does not have. A quant-only result therefore
  // has no "contract_summary" and no "edge_explanation", while its two lists are written as empty
  // arrays.
  if (r.contract_summary) j["contract_summary"] = *r.contract_summary;
  ordered_json pc = ordered_json::object();
  pc["kalshi_implied_probability"] = number_or_null(r.probability_comparison.kalshi_implied_probability);
  pc["model_consensus_probability"] = number_or_null(r.probability_comparison.model_consensus_probability);
  pc["edge"] = number_or_null(r.probability_comparison.edge);
  if (r.probability_comparison.edge_explanation) pc["edge_explanation"] = *r.probability_comparison.edge_explanation;
  j["probability_comparison"] = std::move(pc);
  ordered_json factors = ordered_json::array();
  for (const auto& f : r.key_factors) {
    ordered_json o = ordered_json::object();
    o["factor"] = f.factor;
    o["detail"] = f.detail;
    o["source_field"] = f.source_field;
    factors.push_back(std::move(o));
  }
  j["key_factors"] = std::move(factors);
  j["data_limitations"] = r.data_limitations;
  j["confidence_level"] = quant::as_str(r.confidence_level);
  j["disclaimer"] = r.disclaimer;
  j["synthesis_unavailable"] = r.synthesis_unavailable;
}

std::string user_text(const AnalysisPayload& payload) {
  try {
    ordered_json j = payload;
    // dump throws when a string, such as the title, is not valid UTF-8. The request then goes out
    // with an empty object as its payload.
    return j.dump(2);
  } catch (const std::exception&) {
    return "{}";
  }
}

// Puts the same four things, system text, user text, tool and the order to call that tool, into
// the form each service expects. The key goes into a header for Claude and OpenAI but into the URL
// for Gemini, so the URL of a request must be treated as a secret too.
ProviderRequest build_request(const ProviderSettings& settings, const std::string& base_url,
                              const std::string& system_text, const std::string& user_text) {
  switch (settings.provider) {
    case ai::Provider::Claude:
      // The system text has a field of its own here, and max_tokens limits the whole reply, the
      // tool input included.
      return {base_url + "/v1/messages",
              {{"x-api-key", settings.api_key}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}},
              {{"model", kClaudeModel},
               {"max_tokens", 2048},
               {"system", system_text},
               {"tools", json::array({{{"name", kToolName}, {"description", kToolDescription}, {"input_schema", tool_schema()}}})},
               {"tool_choice", {{"type", "tool"}, {"name", kToolName}}},
               {"messages", json::array({{{"role", "user"}, {"content", user_text}}})}}};
    case ai::Provider::OpenAI:
      // There is no separate system field in this form; the system text travels as the first
      // message.
      return {base_url + "/v1/chat/completions",
              {{"authorization", "Bearer " + settings.api_key}},
              {{"model", kOpenAiModel},
               {"temperature", 0},
               {"messages", json::array({{{"role", "system"}, {"content", system_text}},
                                         {{"role", "user"}, {"content", user_text}}})},
               {"tools", json::array({{{"type", "function"},
                                       {"function",
                                        {{"name", kToolName}, {"description", kToolDescription}, {"parameters", tool_schema()}}}}})},
               {"tool_choice", {{"type", "function"}, {"function", {{"name", kToolName}}}}}}};
    case ai::Provider::Gemini:
      // The key is percent-encoded because a character such as "&" would otherwise end the query
      // value early. The thinking budget has a floor of 512: a setting of 0 sends 512, a setting
      // of 2000 sends 2000.
      return {fmt::format("{}/v1beta/models/{}:generateContent?key={}", base_url, kGeminiModel,
                          platform::json::percent_encode(settings.api_key)),
              {},
              {{"systemInstruction", {{"parts", json::array({{{"text", system_text}}})}}},
               {"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", user_text}}})}}})},
               {"tools", json::array({{{"functionDeclarations",
                                        json::array({{{"name", kToolName},
                                                      {"description", kToolDescription},
                                                      {"parameters", tool_schema()}}})}}})},
               {"toolConfig", {{"functionCallingConfig", {{"mode", "ANY"}, {"allowedFunctionNames", {kToolName}}}}}},
               {"generationConfig",
                {{"temperature", 0},
                 {"thinkingConfig", {{"thinkingBudget", std::max<std::uint32_t>(settings.gemini_thinking_budget, 512)}}}}}}};
  }
  return {};
}

// Returns the tool's input as JSON, or a message as a string when there is none. Each message is
// built as a std::string so that it selects the error alternative of the variant.
ToolInput read_tool_input(ai::Provider provider, int status, const std::string& body) {
  json reply;
  try {
    // The body is parsed before the status is looked at. A 429 with a JSON body gives the
    // service's name, the status and the body; a body that does not parse gives the decoding
    // message whatever the status.
    reply = platform::json::parse_outside(body);
  } catch (const std::exception& e) {
    return fmt::format("error decoding response body: {}", e.what());
  }
  if (status < 200 || status > 299) return fmt::format("{} {}: {}", provider_name(provider), status, reply.dump());
  switch (provider) {
    case ai::Provider::Claude: {
      // Text blocks may precede the tool call, so the list is searched instead of reading index 0.
      // The first tool_use block decides: if it has no input, the search ends with the message
      // below.
      const auto* content = at_pointer(reply, "/content");
      if (content && content->is_array())
        for (const auto& block : *content)
          if (block.is_object() && block.value("type", json()) == "tool_use") {
            if (block.contains("input")) return block["input"];
            break;
          }
      return std::string("Claude returned no tool_use block");
    }
    case ai::Provider::OpenAI: {
      // OpenAI delivers the arguments as JSON text inside a string, which is why they are parsed a
      // second time. Arguments cut off in the middle fail that parse and become an error message.
      const auto* args = at_pointer(reply, "/choices/0/message/tool_calls/0/function/arguments");
      if (!args || !args->is_string()) return std::string("OpenAI returned no tool call");
      try {
        return platform::json::parse_outside(args->get<std::string>());
      } catch (const std::exception& e) {
        return fmt::format("OpenAI tool args parse: {}", e.what());
      }
    }
    case ai::Provider::Gemini: {
      // The arguments are already JSON here and need no second parse. The first part that holds
      // them wins; parts without a function call are passed over.
      const auto* parts = at_pointer(reply, "/candidates/0/content/parts");
      if (parts && parts->is_array())
        for (const auto& part : *parts)
          if (const auto* args = at_pointer(part, "/functionCall/args")) return *args;
      return std::string("Gemini returned no functionCall");
    }
  }
  return std::string("unknown provider");
}

// `settings` is a reference that is still used after the suspension, so the caller must keep it
// alive until the task ends. synthesize does so by awaiting the task while holding its own copy.
// Exceptions from creating the client and from the request become error strings.
Task<ToolInput> force_tool_call(const ProviderSettings& settings, std::string system_text, std::string user_text) {
  const auto endpoint = ai::endpoint(settings.provider);
  // The optional lets the constructor run inside the try while the client itself lives on after
  // it, until the request is done.
  std::optional<http::HttpClient> client;
  try {
    client.emplace(http::ClientOptions{.timeout = endpoint.timeout.value_or(ai::kRequestTimeout),
                                       .extra_ca_pem = endpoint.extra_ca_pem});
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
  const auto request = build_request(settings, endpoint.base_url, system_text, user_text);
  http::Response response;
  try {
    response = co_await client->post_json(request.url, request.body.dump(), request.headers);
  } catch (const std::exception& e) {
    // The client's texts never hold a query; the key is masked besides.
    co_return mask_secret(e.what(), settings.api_key);
  }
  auto input = read_tool_input(settings.provider, response.status, response.body);
  // Only an error message is masked: it can quote the whole reply, and synthesize writes it to the
  // log. A tool input passes through unchanged.
  if (auto* text = std::get_if<std::string>(&input)) *text = mask_secret(std::move(*text), settings.api_key);
  co_return input;
}

// Takes the texts from the model and each number, the confidence and the disclaimer from this
// side, so a reply cannot change a figure. Members that are missing or of the wrong type are
// skipped one by one; limitations of ["a", 5, "b"] keep "a" and "b". Input that is not an object
// leaves the texts and lists empty.
AnalysisResult assemble(const json& input, const quant::QuantResult& q) {
  AnalysisResult r;
  // The pointer refers into `input`, so nothing is copied until the type has been checked.
  auto member = [&input](const char* key) -> const json* {
    if (!input.is_object()) return nullptr;
    auto it = input.find(key);
    return it == input.end() ? nullptr : &*it;
  };
  if (const auto* factors = member("key_factors"); factors && factors->is_array())
    for (const auto& item : *factors)
      if (auto f = read_factor(item)) r.key_factors.push_back(std::move(*f));
  if (const auto* limits = member("data_limitations"); limits && limits->is_array())
    for (const auto& item : *limits)
      if (item.is_string()) r.data_limitations.push_back(item.get<std::string>());
  if (const auto* summary = member("contract_summary"); summary && summary->is_string())
    r.contract_summary = summary->get<std::string>();
  // This assignment replaces the whole comparison, so it must come before the explanation is
  // filled in; the other way round, the text would be lost.
  r.probability_comparison = {q.contract_price, q.final_probability, q.edge, std::nullopt};
  if (const auto* edge = member("edge_explanation"); edge && edge->is_string())
    r.probability_comparison.edge_explanation = edge->get<std::string>();
  r.confidence_level = q.confidence;
  r.disclaimer = std::string(DISCLAIMER);
  r.synthesis_unavailable = false;
  return r;
}

// Returns the first banned phrase found in the texts of a result, or nothing when they pass. The
// `source_field` of a factor is not searched.
std::optional<std::string> validation_flag(const AnalysisResult& r) {
  std::string text;
  // The space keeps the last word of one part from running into the first word of the next. A
  // phrase can still match across the join: a part ending in "go" before one starting with "long"
  // reads "go long".
  auto add = [&text](const std::string& part) { text += part + " "; };
  if (r.contract_summary) add(*r.contract_summary);
  if (r.probability_comparison.edge_explanation) add(*r.probability_comparison.edge_explanation);
  for (const auto& f : r.key_factors) {
    add(f.factor);
    add(f.detail);
  }
  for (const auto& d : r.data_limitations) add(d);
  // Lowering the text first makes the search ignore case, so "Will Win" is found as "will win".
  const auto lower = ws::unicode_lower(text);
  for (auto phrase : PHRASES)
    if (lower.find(phrase) != std::string::npos) return std::string(phrase);
  return std::nullopt;
}

// Carries the same figures, confidence and disclaimer as assemble, with no texts and empty lists.
// The flag set to true tells it apart from a result with an explanation.
AnalysisResult quant_only(const quant::QuantResult& q) {
  AnalysisResult r;
  r.probability_comparison = {q.contract_price, q.final_probability, q.edge, std::nullopt};
  r.confidence_level = q.confidence;
  r.disclaimer = std::string(DISCLAIMER);
  r.synthesis_unavailable = true;
  return r;
}

// The parameters are taken by value so that the coroutine owns them across its suspensions;
// force_tool_call relies on this for `settings`.
Task<AnalysisResult> synthesize(ProviderSettings settings, AnalysisPayload payload, quant::QuantResult q) {
  // Built once, so both attempts explain exactly the same payload.
  const auto user = user_text(payload);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Made afresh in each round because the string is moved into the call.
    std::string system(SYSTEM_TEXT);
    if (attempt > 0) system += RETRY_NOTE;
    auto input = co_await force_tool_call(settings, std::move(system), user);
    // A failed call counts as an attempt just as a flagged phrase does, and the next one follows
    // without a delay. The log numbers the attempts 0 and 1.
    if (const auto* error = std::get_if<std::string>(&input)) {
      platform::log::line("analysis-llm", fmt::format("provider call failed (attempt {}): {}", attempt, *error));
      continue;
    }
    // The string alternative was ruled out above, so this get cannot throw for an error message.
    auto result = assemble(std::get<json>(input), q);
    if (auto phrase = validation_flag(result)) {
      platform::log::line("analysis-llm", fmt::format("validation flagged phrase \"{}\" (attempt {}); retrying", *phrase, attempt));
      continue;
    }
    co_return result;
  }
  platform::log::line("analysis-llm", "synthesis unavailable after retries; returning quant-only");
  // Call errors and flagged texts end here as an ordinary result, so the caller still receives the
  // figures.
  co_return quant_only(q);
}

}  // namespace zavro::analysis::llm
