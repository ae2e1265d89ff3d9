// The explanation step: the fixed texts, each provider's forced tool call
// against its loopback fake, reading untrusted answers, the phrase check,
// the two attempts and the numbers-only fallback.
#include <gtest/gtest.h>

#include "ai/endpoint.hpp"
#include "analysis/llm/llm.hpp"
#include "analysis/orchestrator/orchestrator.hpp"
#include "fakes/fake_providers.hpp"
#include "platform/block_on.hpp"

namespace zavro::analysis {
namespace {

using fakes::FakeAnthropic;
using fakes::FakeGemini;
using fakes::FakeOpenAi;
using nlohmann::json;

// The numbers agree with each other: 0.538889 less the price 0.52 is the edge 0.018889. The
// expected JSON texts further down repeat these values, so a change here has to be made there too.
quant::QuantResult sample_quant() {
  quant::QuantResult q;
  q.consensus_probability = q.final_probability = 0.538889;
  q.std_dev = 0.0075;
  q.books_used = {"Pinnacle", "DraftKings"};
  q.devig_method = "multiplicative";
  q.contract_price = 0.52;
  q.edge = 0.018889;
  q.confidence = quant::Confidence::Medium;
  return q;
}

// An answer that meets the schema at its lower bounds, two key factors and one limitation, and
// holds none of the listed phrases. Tests that need a successful attempt depend on both.
json good_input() {
  return {{"contract_summary", "Resolves on the winner of Lakers at Celtics."},
          {"edge_explanation", "The consensus is about 1.9 points above the contract price."},
          {"key_factors", json::array({{{"factor", "Book agreement"}, {"detail", "Spread 0.0075."},
                                        {"source_field", "quant_analysis.consensus_std_dev"}},
                                       {{"factor", "Books"}, {"detail", "Two books."},
                                        {"source_field", "quant_analysis.books_used"}}})},
          {"data_limitations", json::array({"Odds only; no stat model."})}};
}

TEST(LlmTexts, FixedTextsAndSchema) {
  // The sizes are in bytes and pin the fixed texts, so that an edit to either, or to the phrase
  // list, has to be made here as well.
  EXPECT_EQ(llm::SYSTEM_TEXT.size(), 1865u);
  EXPECT_EQ(llm::RETRY_NOTE.size(), 178u);
  EXPECT_EQ(llm::PHRASES.size(), 36u);
  // The schema is a plain json value, which keeps its keys sorted. That is why "data_limitations"
  // comes before "edge_explanation" here, whatever order the code names them in.
  EXPECT_EQ(llm::tool_schema().dump(),
            R"({"properties":{"contract_summary":{"type":"string"},"data_limitations":{"items":{"type":"string"},)"
            R"("minItems":1,"type":"array"},"edge_explanation":{"type":"string"},"key_factors":{"items":)"
            R"({"properties":{"detail":{"type":"string"},"factor":{"type":"string"},"source_field":{"type":"string"}},)"
            R"("required":["factor","detail","source_field"],"type":"object"},"maxItems":4,"minItems":2,"type":"array"}},)"
            R"("required":["contract_summary","edge_explanation","key_factors","data_limitations"],"type":"object"})");
}

TEST(LlmTexts, PayloadIsPrettyInDeclaredOrder) {
  llm::AnalysisPayload p;
  p.contract = {"KX-1", "A vs B", "NBA", "2026-12-18T00:30:00+00:00", 0.41, 0.59, 0.01, 0};
  p.quant_analysis = llm::QuantAnalysisView::from_quant(sample_quant());
  // Overwritten after from_quant() has copied the sample, because the sample's own edge is finite.
  // JSON has no NaN, and the library writes null for it.
  p.quant_analysis.edge_vs_kalshi = std::nan("");
  // The two nullptr values come out as null but the empty list as [], so the model sees the
  // difference between nothing given and nothing found.
  p.context_data = {nullptr, {}, nullptr, "2026-12-17T23:30:00+00:00"};
  const auto text = llm::user_text(p);
  EXPECT_TRUE(text.starts_with("{\n  \"contract\": {\n    \"market_id\": \"KX-1\",\n    \"title\": \"A vs B\",")) << text;
  EXPECT_NE(text.find("\"kalshi_yes_price\": 0.41,"), std::string::npos);
  // sample_quant() sets no stat model, and its absence is written out as null instead of dropping
  // the fields.
  EXPECT_NE(text.find("\"model_probability\": null,\n    \"model_type\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"edge_vs_kalshi\": null"), std::string::npos) << "a non-finite double is null";
  EXPECT_NE(text.find("\"team_stats\": null,\n    \"injuries\": [],\n    \"situational\": null,"), std::string::npos);
}

TEST(LlmAnswers, ReadingTheToolInput) {
  using P = ai::Provider;
  // Index 0 of a ToolInput is the decoded input and index 1 an error text. Naming the index keeps
  // a JSON string, such as the "odd" of a case below, apart from an error.
  auto E = [](std::string text) { return llm::ToolInput(std::in_place_index<1>, std::move(text)); };
  // The first tool_use block decides: in the second case it has no input, and the complete block
  // after it is not tried. OpenAI sends its arguments as a string holding JSON, so an object in
  // that place counts as no tool call. Gemini's args are already JSON and are passed on whatever
  // their type. Error bodies are parsed and written again, hence the sorted keys in the expected
  // texts.
  struct Case {
    P provider;
    int status;
    std::string body;
    llm::ToolInput want;
  } cases[] = {
      {P::Claude, 200, R"({"content":[{"type":"text","text":"x"},{"type":"tool_use","id":"t","name":"emit_analysis","input":{"a":1}}]})",
       llm::ToolInput(std::in_place_index<0>, json{{"a", 1}})},
      {P::Claude, 200, R"({"content":[{"type":"tool_use","id":"t"},{"type":"tool_use","input":{"a":1}}]})",
       E("Claude returned no tool_use block")},
      {P::Claude, 200, R"({"content":"tool_use"})", E("Claude returned no tool_use block")},
      {P::Claude, 429, R"({"type":"error","error":{"type":"rate_limit_error","message":"slow"}})",
       E(R"(Claude 429: {"error":{"message":"slow","type":"rate_limit_error"},"type":"error"})")},
      {P::OpenAI, 200, R"({"choices":[{"message":{"tool_calls":[{"function":{"arguments":"{\"b\":[2]}"}}]}}]})",
       llm::ToolInput(std::in_place_index<0>, json{{"b", {2}}})},
      {P::OpenAI, 200, R"({"choices":[{"message":{"content":"hi"}}]})", E("OpenAI returned no tool call")},
      {P::OpenAI, 200, R"({"choices":[{"message":{"tool_calls":[{"function":{"arguments":{"b":1}}}]}}]})",
       E("OpenAI returned no tool call")},
      {P::Gemini, 200, R"({"candidates":[{"content":{"parts":[{"text":"t"},{"functionCall":{"name":"emit_analysis","args":"odd"}}]}}]})",
       llm::ToolInput(std::in_place_index<0>, json("odd"))},
      {P::Gemini, 200, R"({"promptFeedback":{"blockReason":"SAFETY"}})", E("Gemini returned no functionCall")},
      {P::Gemini, 400, R"({"error":{"code":400,"message":"bad","status":"INVALID_ARGUMENT"}})",
       E(R"(Gemini 400: {"error":{"code":400,"message":"bad","status":"INVALID_ARGUMENT"}})")},
  };
  for (const auto& c : cases) {
    auto got = llm::read_tool_input(c.provider, c.status, c.body);
    EXPECT_EQ(got, c.want) << c.body;
  }
  // The arguments are parsed apart from the body, so a well-formed answer can still fail here.
  // Only the prefix is compared, as the rest is the JSON library's own wording.
  auto bad_args = llm::read_tool_input(P::OpenAI, 200, R"({"choices":[{"message":{"tool_calls":[{"function":{"arguments":"{oops"}}]}}]})");
  ASSERT_TRUE(std::holds_alternative<std::string>(bad_args));
  EXPECT_TRUE(std::get<std::string>(bad_args).starts_with("OpenAI tool args parse: "));
  // The status is put into a message only once the body has been read as JSON, so this page yields
  // a parse error without the 429.
  auto html = llm::read_tool_input(P::Claude, 429, "<html>busy</html>");
  ASSERT_TRUE(std::holds_alternative<std::string>(html));
  EXPECT_EQ(std::get<std::string>(html).find("Claude 429"), std::string::npos) << "the decoding error comes first";
}

TEST(LlmAnswers, AssembleTakesOnlyWhatReads) {
  const auto q = sample_quant();
  // Probabilities, edge and confidence come from the quant result, never from the model's input.
  // An input that is no object acts like an empty one. In the last case the summary 7 is left out,
  // as are the factor without a source_field, the array of two and the bare 5. The array of three
  // is read by position as factor, detail and source_field, and the limitations keep just their
  // strings.
  struct Case {
    json input;
    std::string want;  // the JSON form
  } cases[] = {
      {json::object(),
       R"({"probability_comparison":{"kalshi_implied_probability":0.52,"model_consensus_probability":0.538889,"edge":0.018889},)"
       R"("key_factors":[],"data_limitations":[],"confidence_level":"medium","disclaimer":"This is an automated informational )"
       R"(analysis, not financial or betting advice.","synthesis_unavailable":false})"},
      {json::array({1, 2}),
       R"({"probability_comparison":{"kalshi_implied_probability":0.52,"model_consensus_probability":0.538889,"edge":0.018889},)"
       R"("key_factors":[],"data_limitations":[],"confidence_level":"medium","disclaimer":"This is an automated informational )"
       R"(analysis, not financial or betting advice.","synthesis_unavailable":false})"},
      {{{"contract_summary", 7},
        {"edge_explanation", "E"},
        {"key_factors", json::array({{{"factor", "F"}, {"detail", "D"}},
                                     {{"factor", "F2"}, {"detail", "D2"}, {"source_field", "s"}, {"extra", 1}},
                                     json::array({"a", "b", "c"}), json::array({"a", "b"}), 5})},
        {"data_limitations", json::array({"one", 2, nullptr, "two"})}},
       R"({"probability_comparison":{"kalshi_implied_probability":0.52,"model_consensus_probability":0.538889,"edge":0.018889,)"
       R"("edge_explanation":"E"},"key_factors":[{"factor":"F2","detail":"D2","source_field":"s"},{"factor":"a","detail":"b",)"
       R"("source_field":"c"}],"data_limitations":["one","two"],"confidence_level":"medium","disclaimer":"This is an automated )"
       R"(informational analysis, not financial or betting advice.","synthesis_unavailable":false})"},
  };
  // Converted to ordered_json so that the text follows the declared field order; plain json would
  // sort the keys and match none of the expected texts.
  for (const auto& c : cases) EXPECT_EQ(nlohmann::ordered_json(llm::assemble(c.input, q)).dump(), c.want) << c.input;
  json six = good_input();
  // Two factors to begin with and four more make six, above the schema's maxItems of 4.
  for (int i = 0; i < 4; ++i) six["key_factors"].push_back(six["key_factors"][0]);
  EXPECT_EQ(llm::assemble(six, q).key_factors.size(), 6u) << "the schema's counts are asked for, not enforced";
}

TEST(LlmAnswers, PhraseCheck) {
  const auto q = sample_quant();
  // The check runs on the assembled result, so a part that assemble() drops is never searched. An
  // empty string stands for no phrase found.
  auto flag = [&q](json input) { return llm::validation_flag(llm::assemble(input, q)).value_or(""); };
  EXPECT_EQ(flag(good_input()), "");
  // Phrases match inside words and across word ends: "Blocked" contains "lock", "display the"
  // contains "lay the", "Buy now" contains "buy no" and "Back then" contains "back the". Letter
  // case does not matter. Harmless wording can therefore cost an attempt, which is worth knowing
  // before a short phrase is added to the list.
  EXPECT_EQ(flag({{"contract_summary", "Blocked shots matter."}}), "lock");
  EXPECT_EQ(flag({{"edge_explanation", "We display the gap."}}), "lay the");
  EXPECT_EQ(flag({{"data_limitations", {"Buy now"}}}), "buy no");
  EXPECT_EQ(flag({{"key_factors", {{{"factor", "Back then"}, {"detail", "d"}, {"source_field", "s"}}}}}), "back the");
  EXPECT_EQ(flag({{"contract_summary", "BOSTON WILL WIN"}}), "will win");
  EXPECT_EQ(flag({{"contract_summary", "You can\u2019t lose"}}), "");
  // The source_field names a payload field and is not prose, so it is left out of the search; the
  // same word in factor or detail would be flagged.
  EXPECT_EQ(flag({{"key_factors", {{{"factor", "f"}, {"detail", "d"}, {"source_field", "lock"}}}}}), "");
  EXPECT_EQ(flag({{"contract_summary", "You SHOULD buy; it will win"}}), "will win") << "list order decides";
}

// The three providers on loopback fakes, each pointed at by its endpoint.
struct LlmProviders : ::testing::Test {
  // Has to be declared before the fakes: members are built in this order and destroyed in reverse,
  // and each fake is constructed on the server.
  fakes::FakeServer server;
  FakeAnthropic claude{server};
  FakeOpenAi openai{server};
  FakeGemini gemini{server};
  // All three providers share one server and so one base URL, which exists only once the server
  // has been built.
  LlmProviders() {
    for (auto p : {ai::Provider::Claude, ai::Provider::OpenAI, ai::Provider::Gemini})
      ai::use_test_endpoint(p, ai::Endpoint{.base_url = server.base_url()});
  }
  // The test endpoints outlive the fixture object, so they are cleared here. Otherwise a later
  // test would be sent to a server that is gone.
  ~LlmProviders() override {
    for (auto p : {ai::Provider::Claude, ai::Provider::OpenAI, ai::Provider::Gemini}) ai::use_test_endpoint(p, std::nullopt);
  }
  // Waits for the whole synthesis, both attempts included. The payload carries little more than an
  // id, since these tests look at the transport and take their numbers from sample_quant().
  llm::AnalysisResult run(ai::Provider p, std::string key, std::uint32_t budget = 1024) {
    llm::AnalysisPayload payload;
    payload.contract.market_id = "KX-1";
    return platform::runtime::block_on(llm::synthesize({p, std::move(key), budget}, payload, sample_quant()));
  }
};

TEST_F(LlmProviders, ClaudeIsForcedToTheTool) {
  claude.script({FakeAnthropic::tool_use({{"toolu_1", "emit_analysis", good_input()}})});
  const auto r = run(ai::Provider::Claude, FakeAnthropic::kDefaultKey);
  EXPECT_FALSE(r.synthesis_unavailable);
  EXPECT_EQ(r.contract_summary, "Resolves on the winner of Lakers at Celtics.");
  const auto seen = claude.received();
  // A clean first answer ends the run, so there is a single request even though a second attempt
  // is allowed.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request.path, "/v1/messages");
  EXPECT_EQ(seen[0].request.header("anthropic-version"), "2023-06-01");
  const auto& b = seen[0].body;
  EXPECT_EQ(b["model"], "claude-opus-4-8");
  EXPECT_EQ(b["max_tokens"], 2048);
  EXPECT_EQ(b["system"], llm::SYSTEM_TEXT);
  // Naming the tool obliges the model to call it; with the choice left open it could answer in
  // plain text, which read_tool_input() turns into an error.
  EXPECT_EQ(b["tool_choice"], (json{{"type", "tool"}, {"name", "emit_analysis"}}));
  EXPECT_EQ(b["tools"], json::array({{{"name", "emit_analysis"}, {"description", "Emit the structured analysis."},
                                      {"input_schema", llm::tool_schema()}}}));
  // The user message is the payload JSON itself with nothing in front; the sixteen bytes compared
  // reach just past the first key and its colon.
  EXPECT_EQ(b["messages"][0]["content"].get<std::string>().substr(0, 16), "{\n  \"contract\": ");
  // Claude's request carries no temperature at all, unlike the other two providers, which are sent
  // 0.
  EXPECT_FALSE(b.contains("temperature"));
}

TEST_F(LlmProviders, OpenAiAndGeminiBodies) {
  // The input is dumped to a string here because OpenAI carries tool arguments as JSON text; the
  // Gemini replies below take the object as it is.
  openai.script({FakeOpenAi::tool_calls({{"call_1", "emit_analysis", good_input().dump()}})});
  EXPECT_FALSE(run(ai::Provider::OpenAI, FakeOpenAi::kDefaultKey).synthesis_unavailable);
  const auto o = openai.received().at(0).body;
  EXPECT_EQ(o["model"], "gpt-4o");
  // Compared as text because json treats 0 and 0.0 as equal, while only the integer is written as
  // "0".
  EXPECT_EQ(o["temperature"].dump(), "0");
  EXPECT_EQ(o["messages"][0], (json{{"role", "system"}, {"content", llm::SYSTEM_TEXT}}));
  EXPECT_EQ(o["tool_choice"], (json{{"type", "function"}, {"function", {{"name", "emit_analysis"}}}}));
  EXPECT_EQ(o["tools"][0]["function"]["parameters"], llm::tool_schema());

  // One reply for each of the two runs. The first also carries plain text, which must not keep the
  // function call from being found.
  gemini.script({FakeGemini::function_calls({{"emit_analysis", good_input()}}, "thinking aloud"),
                 FakeGemini::function_calls({{"emit_analysis", good_input()}})});
  EXPECT_FALSE(run(ai::Provider::Gemini, FakeGemini::kDefaultKey, 0).synthesis_unavailable);
  EXPECT_FALSE(run(ai::Provider::Gemini, FakeGemini::kDefaultKey, 1024).synthesis_unavailable);
  const auto g = gemini.received();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].request.path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(g[0].request.headers.count("x-goog-api-key"), 0u);
  EXPECT_EQ(g[0].body["systemInstruction"], (json{{"parts", {{{"text", llm::SYSTEM_TEXT}}}}}));
  // Mode ANY obliges Gemini to call a function, and the list of names narrows that to one; it
  // plays the part of tool_choice in the other two bodies.
  EXPECT_EQ(g[0].body["toolConfig"],
            (json{{"functionCallingConfig", {{"mode", "ANY"}, {"allowedFunctionNames", {"emit_analysis"}}}}}));
  // The first run asked for a budget of 0 and 512 is sent in its place; the second run's 1024 goes
  // through unchanged.
  EXPECT_EQ(g[0].body["generationConfig"]["thinkingConfig"]["thinkingBudget"], 512);
  EXPECT_EQ(g[1].body["generationConfig"]["thinkingConfig"]["thinkingBudget"], 1024);
  EXPECT_EQ(g[0].body["generationConfig"]["temperature"].dump(), "0");
}

TEST_F(LlmProviders, TwoAttemptsThenNumbersOnly) {
  // The rounds mix the two ways an attempt can fail, a flagged phrase and a failed call, and
  // either one uses up an attempt. A good second answer gives a full result with one line logged;
  // two failures log a line each and then the closing line about the numbers-only result.
  struct Case {
    std::vector<fakes::Reply> rounds;
    bool unavailable;
    std::vector<std::string> lines;
  } cases[] = {
      {{FakeAnthropic::tool_use({{"t1", "emit_analysis", {{"contract_summary", "Boston will win."}}}}),
        FakeAnthropic::tool_use({{"t2", "emit_analysis", good_input()}})},
       false,
       {"[analysis-llm] validation flagged phrase \"will win\" (attempt 0); retrying"}},
      {{FakeAnthropic::error(529, "overloaded_error", "Overloaded"),
        FakeAnthropic::tool_use({{"t2", "emit_analysis", good_input()}})},
       false,
       {R"([analysis-llm] provider call failed (attempt 0): Claude 529: {"error":{"message":"Overloaded","type":"overloaded_error"},)"
        R"("request_id":"req_test","type":"error"})"}},
      {{FakeAnthropic::tool_use({{"t1", "emit_analysis", {{"edge_explanation", "A good bet."}}}}),
        FakeAnthropic::text("I would rather not.")},
       true,
       {"[analysis-llm] validation flagged phrase \"good bet\" (attempt 0); retrying",
        "[analysis-llm] provider call failed (attempt 1): Claude returned no tool_use block",
        "[analysis-llm] synthesis unavailable after retries; returning quant-only"}},
      {{FakeAnthropic::tool_use({{"t1", "emit_analysis", {{"contract_summary", "Lock it in."}}}}),
        FakeAnthropic::tool_use({{"t2", "emit_analysis", {{"contract_summary", "Guaranteed."}}}})},
       true,
       {"[analysis-llm] validation flagged phrase \"lock\" (attempt 0); retrying",
        "[analysis-llm] validation flagged phrase \"guaranteed\" (attempt 1); retrying",
        "[analysis-llm] synthesis unavailable after retries; returning quant-only"}},
  };
  for (auto& c : cases) {
    // A server for each case keeps received() to that case's requests. The fixture's Claude
    // endpoint is redirected to it, and the fixture's destructor clears that setting at the end.
    fakes::FakeServer s;
    FakeAnthropic fake(s);
    ai::use_test_endpoint(ai::Provider::Claude, ai::Endpoint{.base_url = s.base_url()});
    fake.script(c.rounds);
    // Capturing has to begin before the run and end right after it, since gtest allows one stderr
    // capture at a time and the next case starts its own.
    testing::internal::CaptureStderr();
    const auto r = run(ai::Provider::Claude, FakeAnthropic::kDefaultKey);
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.synthesis_unavailable, c.unavailable);
    std::vector<std::string> lines;
    // Takes just the lines that end in a newline: "a\nb\n" gives "a" and "b", and a tail without
    // one would be dropped. A diagnostic therefore has to finish its line to be counted.
    for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(err.substr(start, end - start));
    // The fake's request id is its own; compare the rest.
    if (!lines.empty() && lines[0].find("request_id") != std::string::npos) {
      // The marker is 14 characters long, quotes and colon included, so this is the first
      // character of the id; the next quote ends it.
      const auto at = lines[0].find("\"request_id\":\"") + 14;
      lines[0].replace(at, lines[0].find('"', at) - at, "req_test");
    }
    EXPECT_EQ(lines, c.lines);
    const auto seen = fake.received();
    // Exactly two requests in each case: any failure leads to a second, and a second failure does
    // not lead to a third.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body["system"], llm::SYSTEM_TEXT);
    // The note is added to the system text on the second attempt whatever went wrong in the first,
    // a provider error such as the 529 included.
    EXPECT_EQ(seen[1].body["system"], std::string(llm::SYSTEM_TEXT) + std::string(llm::RETRY_NOTE));
    EXPECT_EQ(seen[0].body["messages"], seen[1].body["messages"]) << "the same user text both times";
    // The quant numbers survive, but no text of a rejected answer does: "Lock it in." and "A good
    // bet." appear nowhere in the result, and only the flag tells it from an answer with empty
    // lists.
    if (c.unavailable) {
      EXPECT_EQ(nlohmann::ordered_json(r).dump(),
                R"({"probability_comparison":{"kalshi_implied_probability":0.52,"model_consensus_probability":0.538889,)"
                R"("edge":0.018889},"key_factors":[],"data_limitations":[],"confidence_level":"medium","disclaimer":)"
                R"("This is an automated informational analysis, not financial or betting advice.","synthesis_unavailable":true})");
    }
  }
}

TEST_F(LlmProviders, KeysNeverReachTheDiagnostics) {
  const std::string key = "AIzaSECRET-gemini-key-42";
  // Expects its default key while the run sends another, so the first run meets a provider that
  // does not know the key.
  fakes::FakeGemini wrong(server, FakeGemini::kDefaultKey);
  testing::internal::CaptureStderr();
  run(ai::Provider::Gemini, key);
  // With the endpoint moved to loopback port 1 the second run is meant to fail while connecting,
  // so the transport's own error text is searched for the key as well as a provider's answer.
  ai::use_test_endpoint(ai::Provider::Gemini, ai::Endpoint{.base_url = "http://127.0.0.1:1"});
  run(ai::Provider::Gemini, key);
  const auto err = testing::internal::GetCapturedStderr();
  // Shows first that a failure was logged at all; on empty output the two checks for absence below
  // would pass without proving anything.
  EXPECT_NE(err.find("provider call failed (attempt 1)"), std::string::npos) << err;
  EXPECT_EQ(err.find(key), std::string::npos) << err;
  // Looks for the parameter name too, which would give away a logged request URL even if the key
  // in it were cut short or encoded.
  EXPECT_EQ(err.find("key="), std::string::npos) << err;
}

}  // namespace
}  // namespace zavro::analysis

namespace zavro::analysis {
namespace {

// The time is passed in as a plain number, so no clock is involved. A choice made until 2000 still
// holds at 1999, and one made until 3000 is gone at 3000 itself: the end is exclusive.
TEST(Remembered, ChoiceLastsUntilItsExpiry) {
  // The remembered choices are shared by the whole process, so one left by an earlier test would
  // spoil the first lookup.
  orchestrator::reset_for_tests();
  EXPECT_EQ(orchestrator::recall(DataType::Odds, 1000), std::nullopt);
  orchestrator::remember(DataType::Odds, orchestrator::ResolvedChoice::Backup, 2000);
  EXPECT_EQ(orchestrator::recall(DataType::Odds, 1999), orchestrator::ResolvedChoice::Backup);
  // Each data type has its own choice; what is remembered for odds says nothing about stats.
  EXPECT_EQ(orchestrator::recall(DataType::Stats, 1999), std::nullopt);
  orchestrator::remember(DataType::Odds, orchestrator::ResolvedChoice::Cache, 3000);
  EXPECT_EQ(orchestrator::recall(DataType::Odds, 2500), orchestrator::ResolvedChoice::Cache) << "replaced";
  EXPECT_EQ(orchestrator::recall(DataType::Odds, 3000), std::nullopt);
  {
    // The test reads the list directly and so takes the mutex that goes with it; the enclosing
    // block lets go of it at once.
    std::lock_guard lock(orchestrator::REMEMBERED.mutex);
    EXPECT_TRUE(orchestrator::REMEMBERED.choices.empty()) << "an expired entry is dropped by the lookup";
  }
}

TEST(Payload, FromTheMatchAndTheMarket) {
  // The start time is in milliseconds, the unit rfc3339_utc() takes, and it is turned into text
  // only when the payload is built.
  matching::MatchedContract m{"T", Sport::Mlb, teams::TEAMS[0], teams::TEAMS[1], 1'797'000'000'000, 0.4, 0.6, 0.02};
  const auto q = sample_quant();
  auto volume = [&](nlohmann::json market) {
    return orchestrator::build_payload("id", market, m, q, "as-of").contract.volume_24h;
  };
  // volume_24h_fp comes first when it is a number, so 12.5 beats 3. As a string it is passed over,
  // not parsed, and volume_24h is used. If that is a string too, the volume is 0.
  EXPECT_EQ(volume({{"volume_24h_fp", 12.5}, {"volume_24h", 3}}), 12.5);
  EXPECT_EQ(volume({{"volume_24h_fp", "12.5"}, {"volume_24h", 3}}), 3);
  EXPECT_EQ(volume({{"volume_24h", "3"}}), 0);
  // An empty market object is enough here: the sport and the start come from the match, the books
  // from the quant result and the data time from the last argument.
  const auto p = orchestrator::build_payload("id", nlohmann::json::object(), m, q, "as-of");
  EXPECT_EQ(p.contract.sport, "MLB");
  EXPECT_EQ(p.contract.event_time, rfc3339_utc(1'797'000'000'000));
  EXPECT_EQ(p.quant_analysis.books_used, q.books_used);
  EXPECT_EQ(p.context_data.data_as_of, "as-of");
}

}  // namespace
}  // namespace zavro::analysis
