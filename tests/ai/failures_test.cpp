// Every way a turn fails, for the three clients, with the exact texts; and
// the key of the turn in none of what the turn leaves behind: error texts,
// "[chat] " lines, progress events, replies.
#include <gtest/gtest.h>

#include "ai/claude.hpp"
#include "ai/gemini.hpp"
#include "ai/openai.hpp"
#include "ai/turn_fixture.hpp"
#include "platform/json.hpp"

namespace zavro::ai {
namespace {

using fakes::FakeAnthropic;
using fakes::FakeGemini;
using fakes::FakeOpenAi;
using fakes::Reply;
using nlohmann::json;
using platform::runtime::block_on;
using namespace test;

// Puts the Claude, OpenAI and Gemini clients through failing turns with one set of parameterised
// tests and compares the resulting error texts. A Harness pairs a provider with its own loopback
// server, fake service, key and path; fail_with installs a reply and points the client at that
// server, then run plays one turn and gathers error, stderr, events and request count into an
// Outcome. Before returning, run searches that Outcome for the harness's key, so a test that goes
// through it checks for leaks as well as for its own text. The endpoint override must be alive
// while the turn runs, so it is created before run is called.
constexpr auto kTimeout = std::chrono::milliseconds(300);

// A key with characters that must be encoded in a query string.
constexpr const char* kGeminiKey = "AIza+Test/Key=0123&x";

// One provider with its fake, so that one table drives all three.
struct Harness {
  Provider provider;
  std::string key;
  // Declared before fake, which is built on *server: members are destroyed in reverse order, so
  // the fake goes first. Holding the server by pointer also keeps its address fixed if the Harness
  // itself is moved.
  std::unique_ptr<fakes::FakeServer> server = std::make_unique<fakes::FakeServer>();
  std::unique_ptr<fakes::FakeProvider> fake;
  std::string path;

  // The fake is given the same key that is stored here, so a turn run with h.key is accepted and
  // one run with another key is refused. Gemini uses kGeminiKey instead of the fake's default, so
  // that its raw and encoded forms differ.
  explicit Harness(Provider p) : provider(p) {
    switch (p) {
      case Provider::Claude:
        key = FakeAnthropic::kDefaultKey;
        fake = std::make_unique<FakeAnthropic>(*server, key);
        path = "/v1/messages";
        break;
      case Provider::OpenAI:
        key = FakeOpenAi::kDefaultKey;
        fake = std::make_unique<FakeOpenAi>(*server, key);
        path = "/v1/chat/completions";
        break;
      case Provider::Gemini:
        key = kGeminiKey;
        fake = std::make_unique<FakeGemini>(*server, key);
        path = "/v1beta/models/gemini-2.5-flash:generateContent";
        break;
    }
  }

  // Hands back the client's task without waiting for it, so context and toolbox must outlive the
  // task. Callers meet this by passing it straight to block_on while both are still locals.
  platform::runtime::Task<ChatResponse> chat(const ToolContext& context, const loop::Toolbox& toolbox) const {
    switch (provider) {
      case Provider::Claude:
        return claude::chat_with("hello", {}, context, "PROMPT", toolbox);
      case Provider::OpenAI:
        return openai::chat_with("hello", {}, context, "PROMPT", toolbox);
      case Provider::Gemini:
        break;
    }
    return gemini::chat_with("hello", {}, context, "PROMPT", toolbox);
  }

  std::string name() const {
    return provider == Provider::Claude ? "Claude" : provider == Provider::OpenAI ? "OpenAI" : "Gemini";
  }
};

// A valid reply of `bytes` bytes or more.
Reply huge_reply(Provider provider) {
  // 5u << 20 is 5 * 1,048,576 = 5,242,880 characters of text, and the JSON around them only adds
  // to that.
  const std::string filler(5u << 20, 'x');
  switch (provider) {
    case Provider::Claude:
      return FakeAnthropic::text(filler);
    case Provider::OpenAI:
      return FakeOpenAi::text(filler);
    case Provider::Gemini:
      break;
  }
  return FakeGemini::text(filler);
}

// The 100,000 opening brackets are matched by as many closing ones, so the body is well-formed
// JSON and can be refused only for its depth. At about 200 kB it is also far smaller than the body
// of huge_reply, which keeps the two refusals apart.
Reply deep_reply() {
  std::string body = R"({"content":)";
  for (int i = 0; i < 100000; ++i) body += '[';
  for (int i = 0; i < 100000; ++i) body += ']';
  body += '}';
  return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body};
}

// What a failed turn left behind.
struct Outcome {
  std::string error;
  std::string log;
  std::string events;
  std::size_t requests = 0;
};

class TurnFailures : public ::testing::TestWithParam<Provider::Value> {
 protected:
  // Builds a new Harness on each call, so request counts start at zero and one case cannot affect
  // the next.
  Outcome fail_with(Reply reply, std::optional<std::string> key = std::nullopt) {
    Harness h(GetParam());
    return fail_with(h, std::move(reply), std::move(key));
  }

  // For tests that need the harness before or after the turn, for example to build the expected
  // address. An absent key means the harness's own. The override is a local here, so it lasts
  // until run has returned.
  Outcome fail_with(Harness& h, Reply reply, std::optional<std::string> key = std::nullopt,
                    std::chrono::milliseconds timeout = kTimeout) {
    EndpointOverride endpoint(h.provider, h.server->base_url(), timeout);
    // A handler, not a script: it gives the same reply however many requests the client makes, and
    // a second fail_with on the same harness replaces it.
    h.fake->handle([reply = std::move(reply)](const fakes::ProviderCall&) { return reply; });
    return run(h, key.value_or(h.key));
  }

  Outcome run(Harness& h, const std::string& key) {
    zavro::test::TestApp app;
    RecordingTools tools;
    auto context = turn_context(app.app, h.provider, key);
    Outcome out;
    ::testing::internal::CaptureStderr();
    // Capture starts after the app and context are built, so the log holds only what the turn
    // itself writes to stderr.
    out.error = failure_of([&] { block_on(h.chat(context, tools.toolbox)); });
    out.log = ::testing::internal::GetCapturedStderr();
    for (const auto& event : app.events->events()) out.events += event.payload.dump();
    out.requests = h.fake->received().size();
    expect_no_secret(h, out);
    return out;
  }

  // The key, in any form, never leaves the turn; Gemini's texts never hold
  // the request address, which carries it.
  static void expect_no_secret(const Harness& h, const Outcome& out) {
    // Both forms are searched because Gemini's key travels encoded in the query: in kGeminiKey '='
    // becomes %3D and '&' becomes %26, so a search for the raw key alone would miss a leaked
    // address.
    for (const std::string& secret : {h.key, platform::json::percent_encode(h.key)})
      for (const std::string* text : {&out.error, &out.log, &out.events})
        EXPECT_EQ(text->find(secret), std::string::npos) << *text;
    if (h.provider == Provider::Gemini) {
      EXPECT_EQ(out.error.find(h.path), std::string::npos) << out.error;
      EXPECT_EQ(out.error.find("key="), std::string::npos) << out.error;
    }
  }
};

TEST_P(TurnFailures, ProviderErrorsCarryTheStatusAndTheServicesMessage) {
  Harness h(GetParam());
  const std::string name = h.name();
  std::vector<std::pair<Reply, std::string>> cases;
  switch (h.provider) {
    case Provider::Claude:
      // When the error object has no message, or one that is not a string such as 5, the client
      // falls back to its fixed "Claude API error" and still shows the status.
      cases = {{FakeAnthropic::error(529, "overloaded_error", "Overloaded"), "Claude 529: Overloaded"},
               {Reply::json(json::parse(R"({"type":"error","error":{"type":"authentication_error"}})"), 401),
                "Claude 401: Claude API error"},
               {Reply::json(json::parse(R"({"error":{"message":5}})"), 400), "Claude 400: Claude API error"}};
      break;
    case Provider::OpenAI:
      // An empty choices array and a missing one give the same text, without a status, since here
      // the reply is not an HTTP error but has nothing to read.
      cases = {{FakeOpenAi::error(429, "Rate limit reached for gpt-4o", "requests"), "OpenAI 429: Rate limit reached for gpt-4o"},
               {Reply::json(json::parse(R"({"detail":"nope"})"), 403), "OpenAI 403: OpenAI API error"},
               {FakeOpenAi::completion(json::array()), "no choices in OpenAI response"},
               {Reply::json(json::parse(R"({"id":"x"})")), "no choices in OpenAI response"}};
      break;
    case Provider::Gemini:
      // A reply without candidates has no finish reason to quote and reads "unknown". Text made
      // only of spaces counts as empty, and then the reason that came with it, SAFETY, is shown.
      cases = {{FakeGemini::error(503, "The model is overloaded. Please try again later.", "UNAVAILABLE"),
                "Gemini 503: The model is overloaded. Please try again later."},
               {Reply::json(json::parse(R"({"error":{"code":500}})"), 500), "Gemini 500: Gemini API error"},
               {FakeGemini::no_candidates(), "Gemini returned an empty response (finishReason: unknown). Please retry."},
               {FakeGemini::text("  ", "SAFETY"), "Gemini returned an empty response (finishReason: SAFETY). Please retry."}};
      break;
  }
  // The harness above only selects the table; each case runs on a fresh one made by fail_with.
  for (auto& [reply, want] : cases) EXPECT_EQ(fail_with(reply).error, want);
}

TEST_P(TurnFailures, AWrongKeyIsRefusedByTheServiceInItsOwnWords) {
  const std::string want = GetParam() == Provider::Claude   ? "Claude 401: invalid x-api-key"
                           : GetParam() == Provider::OpenAI ? "OpenAI 401: Incorrect API key provided: sk-proj-****6789."
                                                            : "Gemini 400: API key not valid. Please pass a valid API key.";
  Harness h(GetParam());
  EndpointOverride endpoint(h.provider, h.server->base_url(), kTimeout);
  // No reply is scripted, because the fake's own key check answers. That is why run is called
  // directly and the override is made by hand.
  auto out = run(h, "wrong-key-value");
  EXPECT_EQ(out.error, want);
  // Exactly one rejection also shows that the client does not repeat a request whose key was
  // refused.
  EXPECT_EQ(h.fake->rejections().size(), 1u);
}

TEST_P(TurnFailures, TransportFailuresGiveTheHttpClientsMessage) {
  Harness h(GetParam());
  // Claude and OpenAI errors quote the whole address, base URL followed by a path such as
  // /v1/messages, while Gemini's put a fixed phrase in its place.
  const std::string shown =
      h.provider == Provider::Gemini ? "the Gemini API" : h.server->base_url() + h.path;
  // The 300 in the text is kTimeout, so the two have to change together.
  EXPECT_EQ(fail_with(h, Reply{.never_answer = true}).error,
            fmt::format("request to {} timed out after 300 ms", shown));
  EXPECT_EQ(fail_with(h, Reply{.drop = true}).error,
            fmt::format("error reading response from {}: connection closed by 127.0.0.1 before the reply was complete",
                        shown));
  // An HTML page is not JSON, whatever the status; a number beyond a
  // double reads as undecodable too.
  for (auto reply : {fakes::html_error(200), fakes::html_error(500),
                     Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = R"({"a":1e400})"}}) {
    auto error = fail_with(reply).error;
    // rfind with position 0 tests for a prefix; the detail after the colon is left unchecked.
    EXPECT_EQ(error.rfind("error decoding response body: ", 0), 0u) << error;
  }
}

TEST_P(TurnFailures, AReplyCutOffMidBodyFails) {
  Harness h(GetParam());
  // The body stops inside a JSON string. Its Claude shape does not matter to the other two
  // clients, because the turn fails while reading, before anything is decoded.
  fakes::CutOffServer cut(R"({"content":[{"type":"text","text":"par)");
  EndpointOverride endpoint(h.provider, cut.base_url(), kTimeout);
  auto out = run(h, h.key);
  EXPECT_EQ(out.error.rfind("error reading response from ", 0), 0u) << out.error;
  // A single accepted connection shows that the broken read is not tried again.
  EXPECT_EQ(cut.accepted(), 1u);
}

TEST_P(TurnFailures, RepliesTooLargeOrTooDeepFailWithASentence) {
  // Megabytes over loopback on a busy machine can outlast the short
  // timeout the other cases use; the refusal is what is checked here.
  constexpr auto kPatient = std::chrono::milliseconds(20000);
  Harness huge(GetParam());
  const std::string name = huge.name();
  // Only the start is compared, so the sizes given in the brackets are not fixed by this test.
  EXPECT_EQ(fail_with(huge, huge_reply(GetParam()), std::nullopt, kPatient).error.rfind(name + " reply is too large (", 0),
            0u);
  Harness deep(GetParam());
  EXPECT_EQ(fail_with(deep, deep_reply(), std::nullopt, kPatient).error,
            name + " reply is nested too deeply (more than 64 levels)");
}

TEST_P(TurnFailures, AKeyThatIsNoHeaderValueFailsBeforeAnyRequest) {
  if (GetParam() == Provider::Gemini) GTEST_SKIP() << "Gemini's key travels encoded in the query";
  // Each key holds control characters that a header value may not contain: a CR LF pair, which
  // would otherwise begin a second header line, then 0x01 and 0x7f.
  for (const char* key : {"sk-ant\r\nx-injected: 1", "key\x01", "key\x7f"}) {
    auto out = fail_with(Reply::json(json::object()), key);
    EXPECT_EQ(out.error, GetParam() == Provider::Claude ? R"(invalid value for header "x-api-key")"
                                                        : R"(invalid value for header "authorization")");
    // The empty reply above is never fetched: the key is checked before a connection is used and
    // before any progress event is sent.
    EXPECT_EQ(out.requests, 0u);
    EXPECT_EQ(out.events, "");
  }
}

TEST_P(TurnFailures, ASuccessfulTurnLeavesNoKeyBehindEither) {
  Harness h(GetParam());
  EndpointOverride endpoint(h.provider, h.server->base_url(), kTimeout);
  zavro::test::TestApp app;
  RecordingTools tools;
  auto context = turn_context(app.app, h.provider, h.key);
  switch (h.provider) {
    case Provider::Claude:
      // Two replies make the turn go through a tool round, so the key is sent twice and the tool's
      // progress is scanned too.
      h.fake->script({FakeAnthropic::tool_use({{"toolu_1", "get_price", {{"pair", "btcusd"}}}}), FakeAnthropic::text("ok")});
      break;
    case Provider::OpenAI:
      h.fake->script({FakeOpenAi::tool_calls({{"call_1", "get_price", R"({"pair":"btcusd"})"}}), FakeOpenAi::text("ok")});
      break;
    case Provider::Gemini:
      h.fake->script({FakeGemini::function_calls({{"get_price", {{"pair", "btcusd"}}}}), FakeGemini::text("ok")});
      break;
  }
  ::testing::internal::CaptureStderr();
  auto reply = block_on(h.chat(context, tools.toolbox));
  Outcome out;
  out.log = ::testing::internal::GetCapturedStderr();
  out.error = nlohmann::ordered_json(reply).dump();  // the reply to the page, scanned like an error
  for (const auto& event : app.events->events()) out.events += event.payload.dump();
  EXPECT_EQ(reply.text, "ok");
  expect_no_secret(h, out);
  EXPECT_TRUE(h.fake->rejections().empty());
  // Only the Claude client reports progress and logs.
  EXPECT_EQ(out.log.empty(), h.provider != Provider::Claude) << out.log;
  EXPECT_EQ(out.events.empty(), h.provider != Provider::Claude) << out.events;
}

// The parameter is a bare Provider::Value, so it is wrapped in a Provider to reach as_str, which
// gives each test a readable suffix in place of an index.
INSTANTIATE_TEST_SUITE_P(Providers, TurnFailures,
                         ::testing::Values(Provider::Claude, Provider::OpenAI, Provider::Gemini),
                         [](const auto& info) { return std::string(Provider(info.param).as_str()); });

}  // namespace
}  // namespace zavro::ai
