// The suggestion box through the dispatcher, against a loopback webhook.
#include <gtest/gtest.h>

#include "analysis/analysis.hpp"
#include "analysis/dispatch.hpp"
#include "commands/suggestion.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "platform/runtime.hpp"

namespace zavro::analysis {
namespace {

using nlohmann::json;
using test_support::call;
namespace suggestion = commands::suggestion;

// Sends suggestions through the command dispatcher to a fake server standing in for the webhook,
// and checks what is logged, posted and answered. A text is trimmed and measured first, then
// appended as a line to suggestions.jsonl, and then posted, so a failed post still leaves its
// line. Failures come back as sentences for the user. The last part of this path is searched for
// in an error text later, to show that the address does not leak into it.
constexpr const char* kHookPath = "/api/webhooks/1234567890/secret-webhook-token";

// The webhook override belongs to the process, not to the app, so the destructor must clear it;
// otherwise later tests would post to a server that has gone. The route answers 204 until a test
// replaces its reply.
struct SuggestionBox : ::testing::Test {
  test::TestApp t;
  fakes::FakeServer discord;
  SuggestionBox() {
    platform::runtime::start();
    suggestion::use_webhook_for_tests(suggestion::Webhook{discord.base_url() + kHookPath});
    discord.on("POST", kHookPath, fakes::Reply{.status = 204});
  }
  ~SuggestionBox() override { suggestion::use_webhook_for_tests(std::nullopt); }
  // Takes just the lines that end in a newline and parses them one by one, so an append cut short
  // is not counted. A missing file gives an empty list.
  std::vector<json> lines() const {
    std::vector<json> out;
    auto text = platform::fs::read_file_if_exists(t.dir / "suggestions.jsonl").value_or("");
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(json::parse(text.substr(start, end - start)));
    return out;
  }
};

TEST_F(SuggestionBox, LogsThenPosts) {
  testing::internal::CaptureStderr();
  // Trimming removes the leading spaces and, at the end, the ideographic space U+3000 as well; the
  // newline inside the text stays.
  auto reply = call(t.app, "submit_suggestion", {{"text", "  Bybit\nplease \u3000"}});
  const auto err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_EQ(err, "[suggestion] sent to Discord: Bybit\nplease\n");
  const auto text = platform::fs::read_file(t.dir / "suggestions.jsonl");
  EXPECT_TRUE(text.starts_with(R"({"suggestion":"Bybit\nplease","ts":)")) << text;
  EXPECT_TRUE(text.ends_with(",\"version\":\"0.1.2\"}\n")) << text;
  const auto seen = discord.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("user-agent"), std::nullopt);
  EXPECT_EQ(json::parse(seen[0].body),
            (json{{"allowed_mentions", {{"parse", json::array()}}},
                  {"content", "\U0001F4EC **New exchange/provider suggestion**\n> Bybit\nplease\n_ZAVRO Helix v0.1.2_"}}));
}

// A mention in the text stays text: the post allows no mention to ping.
TEST_F(SuggestionBox, MentionsPingNobody) {
  ASSERT_TRUE(call(t.app, "submit_suggestion", {{"text", "@everyone add Bybit <@&123> @here"}}).ok);
  const auto body = json::parse(discord.requests().at(0).body);
  EXPECT_EQ(body["allowed_mentions"], (json{{"parse", json::array()}}));
  EXPECT_NE(body["content"].get<std::string>().find("@everyone add Bybit <@&123> @here"), std::string::npos);
}

// Every refusal is a sentence: the wait a rate limit names, Discord's own
// message, never the raw body.
TEST_F(SuggestionBox, RefusalsAreSentences) {
  // The body's 1.5 seconds rounded up and the header's 2 lead to the same sentence, so the wait is
  // not understated.
  auto limited = fakes::Reply::json({{"message", "You are being rate limited."}, {"retry_after", 1.5}, {"global", false}}, 429);
  limited.headers = {{"retry-after", "2"}};
  auto header_only = fakes::Reply::text("", 429);
  header_only.headers = {{"retry-after", "1"}};
  struct Case {
    fakes::Reply reply;
    const char* sentence;
  };
  // A wait of one second takes the singular, and a 429 that names no wait gets a vaguer sentence.
  // The HTML body of the 502 is left out of its answer.
  const Case cases[] = {
      {limited, "Discord is receiving too many suggestions right now. Try again in 2 seconds."},
      {header_only, "Discord is receiving too many suggestions right now. Try again in 1 second."},
      {fakes::Reply::text("slow", 429), "Discord is receiving too many suggestions right now. Try again in a moment."},
      {fakes::Reply::json({{"message", "Invalid Form Body"}, {"code", 50035}, {"errors", {{"content", {{"_errors", json::array()}}}}}}, 400),
       "Discord webhook failed (400 Bad Request): Invalid Form Body."},
      {fakes::Reply::json({{"message", "Invalid Webhook Token"}, {"code", 50027}}, 401),
       "Discord webhook failed (401 Unauthorized): Invalid Webhook Token."},
      {fakes::Reply::text("<html><body>Bad gateway</body></html>", 502), "Discord webhook failed (502 Bad Gateway)."},
  };
  for (const auto& c : cases) {
    discord.on("POST", kHookPath, c.reply);
    EXPECT_EQ(call(t.app, "submit_suggestion", {{"text", "Deribit"}}).value, c.sentence);
  }
}

TEST_F(SuggestionBox, LengthRules) {
  EXPECT_EQ(call(t.app, "submit_suggestion", {{"text", " \n\t "}}).value, "Please enter an exchange or provider name.");
  // What one message holds is sent whole; a longer text is refused with
  // the limit, never cut.
  EXPECT_EQ(suggestion::max_suggestion_chars(), 1938u);
  std::string wide;
  // This letter takes two bytes in UTF-8, so the text is 3876 bytes long and passes only if
  // characters are counted.
  for (int i = 0; i < 1938; ++i) wide += "\u00e9";
  EXPECT_TRUE(call(t.app, "submit_suggestion", {{"text", wide}}).ok);
  EXPECT_EQ(json::parse(discord.requests().at(0).body)["content"].get<std::string>(),
            "\U0001F4EC **New exchange/provider suggestion**\n> " + wide + "\n_ZAVRO Helix v0.1.2_");
  // Lengths of 1939, 2000 and 3876: one too many, exactly a whole message without its frame, and
  // far over.
  for (const std::string& longer : {wide + "x", wide + std::string(62, 'x'), wide + wide}) {
    EXPECT_EQ(call(t.app, "submit_suggestion", {{"text", longer}}).value,
              "That suggestion is too long. Keep it to 1938 characters or fewer.");
  }
  EXPECT_EQ(discord.requests().size(), 1u);
  EXPECT_EQ(lines().size(), 1u) << "refused texts are not logged";

  // 41 characters before the suggestion and 21 after it.
  EXPECT_EQ(scalar_count(suggestion::webhook_message(std::string(1938, 'a'))), 2000u);
  EXPECT_TRUE(suggestion::webhook_message(std::string(1938, 'a')).ends_with("_ZAVRO Helix v0.1.2_"));
  // 41 + 1950 leaves 9 of the 2000 characters for the ending, so it breaks off after the H.
  const auto cut = suggestion::webhook_message(std::string(1950, 'a'));
  EXPECT_EQ(scalar_count(cut), 2000u);
  EXPECT_TRUE(cut.ends_with(std::string(1950, 'a') + "\n_ZAVRO H")) << cut.substr(cut.size() - 20);
  // Here 41 + 1959 fills the message, and the ending is lost entirely.
  const auto cut_text = suggestion::webhook_message(std::string(1970, 'b'));
  EXPECT_TRUE(cut_text.ends_with(std::string(1959, 'b'))) << "from 1960 characters on the suggestion is cut";
}

TEST_F(SuggestionBox, RefusedPostKeepsTheLine) {
  discord.on("POST", kHookPath, fakes::Reply::json({{"message", "Unknown Webhook"}, {"code", 10015}}, 404));
  EXPECT_EQ(call(t.app, "submit_suggestion", {{"text", "Deribit"}}).value,
            "Discord webhook failed (404 Not Found): Unknown Webhook.");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0]["suggestion"], "Deribit");
  // The connection is dropped without a reply, so the failure comes from the transport and not
  // from a status code.
  discord.on("POST", kHookPath, fakes::Reply{.drop = true});
  const auto dropped = call(t.app, "submit_suggestion", {{"text", "Deribit"}}).value.get<std::string>();
  EXPECT_TRUE(dropped.starts_with("Couldn't reach Discord: ")) << dropped;
  // A transport error can quote the address it failed on, and the webhook's address contains its
  // token.
  EXPECT_EQ(dropped.find("secret-webhook-token"), std::string::npos) << dropped;
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(SuggestionBox, UnwritableFolderStillPosts) {
  test::TestApp other;
  // A plain file sits where the data folder's parent should be, so the folder cannot be created
  // and the append fails.
  platform::fs::write_file_atomic(other.dir / "blocked", "x");
  platform::AppHandle app(other.events, platform::SettingsStore::open_unshared(other.settings_file()),
                          other.dir / "blocked" / "data");
  testing::internal::CaptureStderr();
  // The log is secondary: with the append failed the post still goes out and the command succeeds.
  EXPECT_TRUE(call(app, "submit_suggestion", {{"text", "Gemini exchange"}}).ok);
  const auto err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[suggestion] local append failed: ")) << err;
}

TEST_F(SuggestionBox, WithoutAnAddressTheLineIsKeptAndTheUserTold) {
  suggestion::use_webhook_for_tests(suggestion::Webhook{""});
  EXPECT_EQ(call(t.app, "submit_suggestion", {{"text", "Bitso"}}).value,
            "Your suggestion was saved on this computer, but this build has no address to send suggestions to.");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0]["suggestion"], "Bitso");
  EXPECT_TRUE(discord.requests().empty());
}

}  // namespace
}  // namespace zavro::analysis
