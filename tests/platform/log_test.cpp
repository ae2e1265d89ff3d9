// The diagnostics' line form, and the secrets a line is told never to carry.

#include "platform/log.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zavro::platform::log {
namespace {

template <typename Write>
std::string written(Write write) {
  ::testing::internal::CaptureStderr();
  write();
  return ::testing::internal::GetCapturedStderr();
}

TEST(Log, OneBracketedLinePerMessage) {
  EXPECT_EQ(written([] { line("wallet", "persist txs failed: disk full"); }), "[wallet] persist txs failed: disk full\n");
  EXPECT_EQ(written([] { line("chat", "  → tool get_price({})"); }), "[chat]   → tool get_price({})\n");
  EXPECT_EQ(written([] { line("app", ""); }), "[app] \n");
  EXPECT_EQ(written([] { raw_line("vault: legacy migration incomplete"); }), "vault: legacy migration incomplete\n");
}

TEST(Log, ASecretNeverAppears) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"sk-ant-123", "[key]"}, {"https://api.example/v1?key=sk-ant-123", "the API"}, {"", "nothing"}};
  struct Case {
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"no secret here", "[chat] no secret here\n"},
      {"key sk-ant-123 refused", "[chat] key [key] refused\n"},
      {"sk-ant-123sk-ant-123", "[chat] [key][key]\n"},
      {"at https://api.example/v1?key=sk-ant-123", "[chat] at https://api.example/v1?key=[key]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string out = written([&] { line("chat", c.message, secrets); });
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(out.find("sk-ant-123"), std::string::npos);
  }
  // A stand-in that holds the secret is not replaced again.
  const std::vector<std::pair<std::string, std::string>> echoing = {{"abc", "<abc>"}};
  EXPECT_EQ(redacted("abc abc", echoing), "<abc> <abc>");
}

}  // namespace
}  // namespace zavro::platform::log
