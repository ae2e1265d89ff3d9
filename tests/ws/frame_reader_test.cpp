// Number texts read in place from a frame must read exactly as the
// venues' REST replies are read (platform::json::parse_decimal).

#include "ws/frame_reader.hpp"

#include <gtest/gtest.h>

#include "platform/json.hpp"

namespace zavro::ws {
namespace {

std::optional<std::optional<double>> read_in_frame(const std::string& quoted) {
  simdjson::ondemand::parser parser;
  FrameDocument frame(parser, "{\"v\":" + quoted + "}");
  auto root = frame.root();
  std::optional<std::optional<double>> out;
  for_each_member(root, [&](std::string_view, simdjson::ondemand::value& v) {
    if (is_text(v)) out = text_number(v);
  });
  frame.finish();
  return out;
}

TEST(FrameNumbers, TextsReadAsTheRestRepliesReadThem) {
  const char* texts[] = {"0",    "8476.98", "415",   "0.00000001", "65000.0100", "999999999999999", "1234567890123456",
                         "-3.5", "1e5",     "0100",  "5.",         ".5",         " 5",              "5 ",
                         "+5",   "1.2.3",   "",      "abc",        "1e400",      "0.1000000000000000055511151231257827",
                         "123456789.123456", "00.5", "9007199254740993"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto read = read_in_frame(nlohmann::json(text).dump());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, platform::json::parse_decimal(text));
  }
  auto escaped = read_in_frame(R"("\u0035.25")");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(*escaped, 5.25);
}

}  // namespace
}  // namespace zavro::ws
