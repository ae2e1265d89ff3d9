// Writing rules: round trips of every kind, the golden layouts, key order,
// absent fields, escapes and the refusal of non-finite required numbers.

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "watcher/rule_samples.hpp"
#include "watcher/types.hpp"

// Designated initializers name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zavro::watcher::types {
namespace {

using json_rules::WriteError;
using nlohmann::json;

// The file is opened in binary mode so that its bytes, line endings included, reach the comparison
// unchanged. The check is an EXPECT because an ASSERT returns without a value and cannot be used
// in this function; a file that does not open is reported by name and gives an empty text.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(HELIX_SOURCE_DIR) + "/tests/watcher/golden/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parameter is one sample rule, so each sample runs as a test of its own and a failure points
// to the rule that caused it.
class RoundTrip : public ::testing::TestWithParam<Rule> {};

TEST_P(RoundTrip, EveryFormReadsBackTheSameRule) {
  const Rule& rule = GetParam();
  // Compares whole records, so a field that a writer drops or a reader ignores shows up as a
  // difference, provided a sample sets it to something other than its default.
  EXPECT_EQ(read_text<Rule>(write_compact(rule)), rule);
  EXPECT_EQ(read_text<Rule>(write_pretty(rule)), rule);
  EXPECT_EQ(read_value<Rule>(write_value(rule)), rule);
  // Here the rule is one member of an arguments object and is taken out by its key, which has to
  // give the same record as reading the value alone.
  EXPECT_EQ(read_argument<Rule>(json{{"rule", write_value(rule)}}, "update_rule", "rule"), rule);
  // The generic value holds what the compact text says.
  EXPECT_EQ(write_value(rule), json::parse(write_compact(rule)));
}

// Tests are named by position, rule0 onwards, so inserting a sample before others shifts the names
// that follow it.
INSTANTIATE_TEST_SUITE_P(AllKinds, RoundTrip, ::testing::ValuesIn(samples::all()),
                         [](const auto& info) { return "rule" + std::to_string(info.index); });

// The golden files hold the sample list in order, so adding, moving or changing a sample means
// updating both of them. Reading them back as well shows that the stored layouts are still
// accepted, not only produced.
TEST(RuleGolden, PrettyAndCompactMatchByteForByte) {
  const std::vector<Rule> rules = samples::all();
  EXPECT_EQ(write_pretty(rules), golden("rules_pretty.json"));
  EXPECT_EQ(write_compact(rules), golden("rules_compact.json"));
  EXPECT_EQ(read_text<std::vector<Rule>>(golden("rules_pretty.json")), rules);
  EXPECT_EQ(read_text<std::vector<Rule>>(golden("rules_compact.json")), rules);
}

TEST(RuleWrite, EmptyContainersAndTheEmptyList) {
  EXPECT_EQ(write_pretty(std::vector<Rule>{}), "[]");
  EXPECT_EQ(write_compact(std::vector<Rule>{}), "[]");
  Rule r{.id = "a", .name = "n", .type = "t", .active = true};
  // A list that is present but empty is written as [], while an absent one leaves out its key
  // altogether; the reset below shows the difference. Plain fields such as one_shot and createdAt
  // are written even when they hold their defaults.
  r.orders = std::vector<Action>{};
  EXPECT_EQ(write_compact(r),
            R"({"id":"a","name":"n","type":"t","active":true,"one_shot":false,"createdAt":"","orders":[]})");
  EXPECT_EQ(write_pretty(r),
            "{\n  \"id\": \"a\",\n  \"name\": \"n\",\n  \"type\": \"t\",\n  \"active\": true,\n"
            "  \"one_shot\": false,\n  \"createdAt\": \"\",\n  \"orders\": []\n}");
  r.orders.reset();
  EXPECT_EQ(write_compact(r),
            R"({"id":"a","name":"n","type":"t","active":true,"one_shot":false,"createdAt":""})");
}

TEST(RuleWrite, SwapWritesTokensAndVenueAsNullAndSymbolsOnlyWhenPresent) {
  const auto swap = read_text<WalletSwapSpec>(R"({"chain_id":8453,"amount":"0.1","slippage_bps":50})");
  // The empty braces are absent optionals. The input gives no approval time, so the record takes
  // its default of 5 minutes, which is then written out like any other value.
  EXPECT_EQ(swap, (WalletSwapSpec{8453, {}, {}, {}, {}, "0.1", 50, {}, 5}));
  EXPECT_EQ(write_compact(swap),
            R"({"chain_id":8453,"token_in":null,"token_out":null,"amount":"0.1","slippage_bps":50,"venue":null,"approval_minutes":5})");
  const auto with_symbols = read_text<WalletSwapSpec>(
      R"({"symbol_out":"USDC","chain_id":8453,"amount":"0.1","slippage_bps":50,"symbol_in":"ETH"})");
  EXPECT_EQ(write_compact(with_symbols),
            R"({"chain_id":8453,"token_in":null,"token_out":null,"symbol_in":"ETH","symbol_out":"USDC","amount":"0.1","slippage_bps":50,"venue":null,"approval_minutes":5})");
  // A null token and a missing one are the same record.
  EXPECT_EQ(read_text<WalletSwapSpec>(
                R"({"chain_id":8453,"token_in":null,"amount":"0.1","slippage_bps":50})"),
            swap);
}

TEST(RuleWrite, KeysFollowTheRecordNotTheInput) {
  // The input lists its keys in another order than the record, at both levels, and the output
  // follows the record. Stored files therefore do not change merely because a caller sent the
  // members in a different order.
  const auto action = read_text<Action>(
      R"({"wallet_swap":{"slippage_bps":1,"amount":"2","chain_id":3},"price":1.5,"side":"buy","type":"wallet_swap"})");
  EXPECT_EQ(write_compact(action),
            R"({"type":"wallet_swap","side":"buy","price":1.5,"wallet_swap":{"chain_id":3,"token_in":null,"token_out":null,"amount":"2","slippage_bps":1,"venue":null,"approval_minutes":5}})");
  EXPECT_EQ(write_compact(read_text<Action>(R"({"type":"notify"})")), R"({"type":"notify"})");
  EXPECT_EQ(write_compact(read_text<PriceTrigger>(
                R"({"value":70000,"condition":"price_above","asset":"BTC-USD"})")),
            R"({"asset":"BTC-USD","condition":"price_above","value":70000})");
  // Absent members with a default are filled in on reading and then written, here a poll of 10 and
  // a cooldown of 60 seconds. Optional members without a value stay out of the text.
  EXPECT_EQ(write_compact(read_text<SpreadTrigger>(R"({"condition":"ask_lt_bid","pair":"X"})")),
            R"({"pair":"X","condition":"ask_lt_bid","alert_only":false,"poll_seconds":10,"cooldown_seconds":60})");
  EXPECT_EQ(write_compact(read_text<EventTrigger>(R"({"name":"n","condition_value":"c","window_start":"w"})")),
            R"({"name":"n","condition_value":"c","window_start":"w"})");
  EXPECT_EQ(write_compact(read_text<PnLTrigger>(R"({"condition":"roi_above","value":1})")),
            R"({"condition":"roi_above","value":1,"scope":"all_perps","poll_seconds":5})");
  EXPECT_EQ(write_compact(read_text<Schedule>(R"({"cron":""})")), R"({"cron":"","description":""})");
}

TEST(RuleWrite, UnrecognisedMembersAreGoneAfterARoundTrip) {
  // Keys are matched exactly: created_at does not fill createdAt, and Type does not replace type.
  // Unknown members are skipped whatever they contain, nested ones too, instead of making the read
  // fail.
  const auto rule = read_text<Rule>(
      R"({"id":"a","name":"n","type":"t","active":true,"lastSpreadLog":{"x":[1,{"y":null}]},)"
      R"("created_at":"1","Type":"u","triggered_at":5,"last_trigger_price":1,)"
      R"("action":{"type":"notify","Side":"buy","extra":[]}})");
  EXPECT_EQ(rule.createdAt, "");
  EXPECT_EQ(rule.type, "t");
  EXPECT_FALSE(rule.triggeredAt);
  EXPECT_FALSE(rule.lastTriggerPrice);
  EXPECT_EQ(write_compact(rule),
            R"({"id":"a","name":"n","type":"t","active":true,"one_shot":false,"createdAt":"","action":{"type":"notify"}})");
}

TEST(RuleWrite, TextsUseTheMinimalEscapes) {
  // The zero byte is added as a separate character because a literal converted to std::string ends
  // at its first zero. The slash, the byte 0x7f and the UTF-8 letters are written as they are;
  // only quotes, backslashes and control characters below 0x20 are escaped.
  Schedule s{std::string("\"\\/\b\f\n\r\t") + '\0' + "\x01\x1f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80", ""};
  EXPECT_EQ(write_compact(s),
            "{\"cron\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f caf\xC3\xA9 "
            "\xF0\x9F\x98\x80\",\"description\":\"\"}");
  EXPECT_EQ(read_text<Schedule>(write_compact(s)), s);
}

TEST(RuleWrite, BytesThatAreNotUtf8AreReplacedSoTheFileStillReads) {
  // The first literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it. A stray 0xFF and a cut-off 0xC3 each become one replacement character, while
  // the three bytes of an encoded surrogate become three.
  const Schedule s{"a\xFF" "b\xC3", "\xED\xA0\x80"};
  const std::string text = write_compact(s);
  EXPECT_EQ(text, "{\"cron\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\",\"description\":\""
                  "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
  EXPECT_EQ(read_text<Schedule>(text).cron, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(RuleWrite, NonFiniteOptionalNumbersAreWrittenAsNullAndReadBackAbsent) {
  Rule r{.id = "a", .name = "n", .type = "t", .active = true};
  // JSON has no form for NaN or infinity. In an optional field null is harmless because it reads
  // back as absent, so these rules are written, although what is read back no longer equals the
  // original.
  r.lastTriggerPrice = std::numeric_limits<double>::quiet_NaN();
  r.action = Action{.type = "place_order",
                    .quantity = std::numeric_limits<double>::infinity(),
                    .price = -std::numeric_limits<double>::infinity()};
  const std::string text = write_compact(r);
  EXPECT_EQ(text,
            R"({"id":"a","name":"n","type":"t","active":true,"one_shot":false,"createdAt":"","action":{"type":"place_order","quantity":null,"price":null},"lastTriggerPrice":null})");
  const Rule back = read_text<Rule>(text);
  EXPECT_FALSE(back.lastTriggerPrice);
  EXPECT_FALSE(back.action->quantity);
  EXPECT_FALSE(back.action->price);
  EXPECT_TRUE(write_value(r)["lastTriggerPrice"].is_null());
}

// A null in a required number would make the whole rule file unreadable, so
// every writer refuses such a rule instead of writing it.
TEST(RuleWrite, NonFiniteRequiredNumbersAreRefusedByEveryWriter) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Rule rule;
    std::string message;
  };
  Rule trigger{.id = "a", .name = "n", .type = "price_trigger", .active = true};
  trigger.trigger = PriceTrigger{.asset = "X", .condition = "price_above", .value = inf};
  // Starts from the bad trigger and makes its value finite, so the writer gets past it and stops
  // at the second point of the line. The message then names the innermost record and field,
  // LinePoint and price.
  Rule point = trigger;
  point.trigger->value = 1;
  point.trigger->line = TrendLine{{0, 1}, {10, nan}};
  Rule guard{.id = "a", .name = "n", .type = "event_trigger", .active = true};
  guard.price_guard = PriceGuard{"X", "price_below", -inf};
  Rule pnl{.id = "a", .name = "n", .type = "pnl_trigger", .active = true};
  pnl.pnl_trigger = PnLTrigger{.condition = "roi_above", .value = nan};
  const Case cases[] = {
      {trigger, "cannot write field `value` of struct PriceTrigger: the number is not finite"},
      {point, "cannot write field `price` of struct LinePoint: the number is not finite"},
      {guard, "cannot write field `value` of struct PriceGuard: the number is not finite"},
      {pnl, "cannot write field `value` of struct PnLTrigger: the number is not finite"},
  };
  for (const Case& c : cases) {
    // One writer runs per turn, since a throw from the first would keep the others from being
    // tried. The two text forms get the rule inside a list, as a rule file holds it, so the
    // refusal has to come through the list as well.
    for (int form = 0; form < 3; ++form) {
      try {
        if (form == 0) write_compact(std::vector<Rule>{c.rule});
        if (form == 1) write_pretty(std::vector<Rule>{c.rule});
        if (form == 2) write_value(c.rule);
        // Reached only when the writer did not throw.
        ADD_FAILURE() << "written: " << c.message;
      } catch (const WriteError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

TEST(RuleWrite, NumbersUseTheShortestFormThatReadsBack) {
  // The values include the smallest positive double, one near the top of the range and
  // 0.30000000000000004, which needs all 17 digits to stay distinct from 0.3. The comparison is
  // exact, so a writer that rounds would fail.
  for (const double v : {0.1, 1e-8, 5e-4, 3500.5, 70000.0, -5.0, 1e300, 4.9e-324,
                         0.30000000000000004, 123456789012345680.0}) {
    const PriceGuard g{"X", "c", v};
    const std::string text = write_compact(g);
    EXPECT_EQ(read_text<PriceGuard>(text).value, v) << text;
  }
  // A whole number is written without a decimal point, although the field is a double.
  EXPECT_EQ(write_compact(PriceGuard{"X", "c", 70000}), R"({"asset":"X","condition":"c","value":70000})");
  // The limits of the 64-bit integers have to come out digit for digit. Passing them through a
  // double would lose this for the unsigned maximum, since a double holds 53 significant bits.
  EXPECT_EQ(write_compact(LinePoint{std::numeric_limits<std::int64_t>::min(), 0.5}),
            R"({"time":-9223372036854775808,"price":0.5})");
  EXPECT_EQ(write_compact(SpreadTrigger{.pair = "p", .condition = "c",
                                        .poll_seconds = std::numeric_limits<std::uint64_t>::max()}),
            R"({"pair":"p","condition":"c","alert_only":false,"poll_seconds":18446744073709551615,"cooldown_seconds":60})");
}

}  // namespace
}  // namespace zavro::watcher::types
