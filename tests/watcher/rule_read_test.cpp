// Reading rules: keyed and positional forms, nulls, defaults, the exact
// failure texts, generic values, command arguments and malformed text.

#include <string>

#include <gtest/gtest.h>

#include "watcher/rule_samples.hpp"
#include "watcher/types.hpp"

// Designated initializers name only the fields a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zavro::watcher::types {
namespace {

using json_rules::ArgumentError;
using json_rules::ReadError;
using nlohmann::json;

// A rule with the four required keys, then `extra` members.
std::string rule_with(const std::string& extra) {
  // The object is closed here, so `extra` carries neither a leading comma nor the last brace. With
  // `"x":1` the result ends in `"active":true,"x":1}`, and with an empty `extra` no stray comma is
  // left behind. `extra` is pasted in unchecked, which lets cases repeat one of the four keys or
  // break the syntax on purpose.
  return R"({"id":"a","name":"n","type":"t","active":true)" + (extra.empty() ? "" : "," + extra) +
         "}";
}

// Turns the outcome of a text read into one string that a case can compare, so a refusal and a
// success can share a table. An exception other than ReadError is not caught here and fails the
// test that called this.
std::string read_failure(const std::string& text) {
  try {
    // The rule that was read is dropped, since a caller of this helper is interested in whether
    // the read throws and with which words.
    read_text<Rule>(text);
  } catch (const ReadError& e) {
    // For text, what() also ends in a line and column. message() leaves them out, so the expected
    // strings survive a change in the layout of the input.
    return e.message();
  }
  return "(read)";
}

// The counterpart of read_failure for a value that has already been parsed. Callers run
// json::parse while building the argument, outside this try block, so malformed text would escape
// as a parse exception instead of coming back as a message.
std::string value_failure(const json& value) {
  try {
    read_value<Rule>(value);
  } catch (const ReadError& e) {
    // This check runs on each refused value, so the callers below also confirm that no position is
    // appended. It has to be an EXPECT macro: an ASSERT macro returns without a value, which does
    // not compile in a function returning a string.
    EXPECT_EQ(std::string(e.what()), e.message()) << "a generic value has no position";
    return e.message();
  }
  return "(read)";
}

// One row of the table: an input and the whole message it must give. Both members own their
// characters, because many inputs are put together at run time, some of them from 100000 brackets.
struct ErrorCase {
  // Whether a row uses rule_with changes the outcome for cut-off input. `"orders":[` passed
  // through rule_with is followed by the closing brace and gives "expected value", while the same
  // text written out without that brace gives "EOF while parsing a list".
  std::string text;
  // A number of the wrong kind is an "invalid type", and an integer outside the field's range is
  // an "invalid value". For a u32, 12.5 is the first and 4294967296 the second. An integer that
  // fits neither 64-bit kind is treated as floating point, so 18446744073709551616 for a u64 is
  // again an "invalid type".
  std::string message;
};

// Holds no state of its own and just ties the parameter type to the suite, so that TEST_P and the
// table below can meet under one name.
class RuleReadError : public ::testing::TestWithParam<ErrorCase> {};

// Runs once for each row, so one wrong message does not hide the others. The input is printed on
// failure because generated test names carry just an index.
TEST_P(RuleReadError, TextGivesTheMessage) {
  EXPECT_EQ(read_failure(GetParam().text), GetParam().message) << GetParam().text;
}

// Opens the action object and stops where the swap's value belongs. A case adds that value and one
// closing brace for the action, and rule_with then closes the rule. It is a char array, so cases
// wrap it in std::string before joining text with `+`.
const char kSwap[] = R"("action":{"type":"wallet_swap","wallet_swap":)";

// A bad value is reported when it is met, a missing field once the object has ended:
// `{"chain_id":-1}` complains of -1, not of the missing amount. In positional form, absent
// optional places are passed over, and the length names the first required place that is empty.
// `[8453]` thus gives 5, as amount follows chain_id and four optional fields. Unknown keys are
// skipped but must still be well formed, and deep nesting under them meets the recursion limit.
// 100000 opening brackets at the top fail sooner, because the second one stands where the id
// string belongs.
INSTANTIATE_TEST_SUITE_P(
    Table, RuleReadError,
    ::testing::Values(
        // The rule's own fields.
        ErrorCase{"{}", "missing field `id`"},
        ErrorCase{R"({"name":"n","type":"t","active":true})", "missing field `id`"},
        ErrorCase{R"({"id":"a","type":"t","active":true})", "missing field `name`"},
        ErrorCase{R"({"id":"a","name":"n","active":true})", "missing field `type`"},
        ErrorCase{R"({"id":"a","name":"n","type":"t"})", "missing field `active`"},
        ErrorCase{R"({"Id":"a","name":"n","type":"t","active":true})", "missing field `id`"},
        ErrorCase{rule_with(R"("id":"b")"), "duplicate field `id`"},
        ErrorCase{rule_with(R"("platform":null,"platform":null)"), "duplicate field `platform`"},
        ErrorCase{R"({"id":1,"name":"n","type":"t","active":true})",
                  "invalid type: integer `1`, expected a string"},
        ErrorCase{R"({"id":"a","name":"n","type":"t","active":"true"})",
                  "invalid type: string \"true\", expected a boolean"},
        ErrorCase{R"({"id":"a","name":"n","type":"t","active":1})",
                  "invalid type: integer `1`, expected a boolean"},
        ErrorCase{R"({"id":"a","name":"n","type":"t","active":"q\"b\\s\n\u0001"})",
                  R"(invalid type: string "q\"b\\s\n\u0001", expected a boolean)"},
        ErrorCase{rule_with(R"("one_shot":null)"), "invalid type: null, expected a boolean"},
        ErrorCase{rule_with(R"("createdAt":null)"), "invalid type: null, expected a string"},
        ErrorCase{rule_with(R"("createdAt":1767225600000)"),
                  "invalid type: integer `1767225600000`, expected a string"},
        ErrorCase{rule_with(R"("triggeredAt":1.0)"),
                  "invalid type: floating point `1.0`, expected i64"},
        ErrorCase{rule_with(R"("triggeredAt":1e3)"),
                  "invalid type: floating point `1000.0`, expected i64"},
        ErrorCase{rule_with(R"("triggeredAt":9223372036854775808)"),
                  "invalid value: integer `9223372036854775808`, expected i64"},
        ErrorCase{rule_with(R"("triggeredAt":-9223372036854775809)"),
                  "invalid type: floating point `-9223372036854775808.0`, expected i64"},
        ErrorCase{rule_with(R"("triggeredAt":"5")"), "invalid type: string \"5\", expected i64"},
        ErrorCase{rule_with(R"("lastTriggerPrice":"1")"),
                  "invalid type: string \"1\", expected f64"},
        ErrorCase{rule_with(R"("lastTriggerPrice":true)"),
                  "invalid type: boolean `true`, expected f64"},
        ErrorCase{rule_with(R"("trigger":"x")"),
                  "invalid type: string \"x\", expected struct PriceTrigger"},
        ErrorCase{rule_with(R"("schedule":5)"),
                  "invalid type: integer `5`, expected struct Schedule"},
        ErrorCase{rule_with(R"("orders":{})"), "invalid type: map, expected a sequence"},
        ErrorCase{rule_with(R"("orders":[null])"), "invalid type: null, expected struct Action"},
        ErrorCase{rule_with(R"("orders":[{"type":"a"},{}])"), "missing field `type`"},
        ErrorCase{rule_with(R"("orders":[[]])"),
                  "invalid length 0, expected struct Action with 12 elements"},
        ErrorCase{rule_with(R"("action":true)"),
                  "invalid type: boolean `true`, expected struct Action"},
        ErrorCase{rule_with(R"("action":{})"), "missing field `type`"},
        ErrorCase{rule_with(R"("action":{"type":null})"), "invalid type: null, expected a string"},
        ErrorCase{rule_with(R"("action":{"type":"x","type":"y"})"), "duplicate field `type`"},
        ErrorCase{rule_with(R"("action":{"type":"x","quantity":"1"})"),
                  "invalid type: string \"1\", expected f64"},
        ErrorCase{rule_with(R"("action":{"type":"x","side":1})"),
                  "invalid type: integer `1`, expected a string"},
        ErrorCase{rule_with(R"("action":{"type":"x","budget_asset":[]})"),
                  "invalid type: sequence, expected a string"},
        ErrorCase{rule_with(R"("action":{"type":"x","platform":{}})"),
                  "invalid type: map, expected a string"},
        ErrorCase{R"(["a","n","t"])", "invalid length 3, expected struct Rule with 18 elements"},
        ErrorCase{"[]", "invalid length 0, expected struct Rule with 18 elements"},
        ErrorCase{R"(["a","n","t",true,false,"",null,null,null,null,null,null,null,null,null,null,null,null,null])",
                  "trailing characters"},
        // The wallet swap.
        ErrorCase{rule_with(std::string(kSwap) + R"("x"})"),
                  "invalid type: string \"x\", expected struct WalletSwapSpec"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"slippage_bps":5}})"),
                  "missing field `chain_id`"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"chain_id":1}})"), "missing field `amount`"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"chain_id":1,"amount":"1"}})"),
                  "missing field `slippage_bps`"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"chain_id":1,"chain_id":1}})"),
                  "duplicate field `chain_id`"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"chain_id":-1}})"),
                  "invalid value: integer `-1`, expected u64"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"chain_id":"8453"}})"),
                  "invalid type: string \"8453\", expected u64"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"chain_id":18446744073709551616}})"),
                  "invalid type: floating point `18446744073709551616.0`, expected u64"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"chain_id":1,"amount":0.1}})"),
                  "invalid type: floating point `0.1`, expected a string"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"chain_id":1,"amount":null}})"),
                  "invalid type: null, expected a string"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"slippage_bps":-5}})"),
                  "invalid value: integer `-5`, expected u32"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"slippage_bps":12.5}})"),
                  "invalid type: floating point `12.5`, expected u32"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"slippage_bps":4294967296}})"),
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"slippage_bps":1e2}})"),
                  "invalid type: floating point `100.0`, expected u32"},
        ErrorCase{rule_with(std::string(kSwap) + R"({"approval_minutes":null}})"),
                  "invalid type: null, expected u32"},
        ErrorCase{rule_with(std::string(kSwap) + "[8453]}"),
                  "invalid length 5, expected struct WalletSwapSpec with 9 elements"},
        ErrorCase{rule_with(std::string(kSwap) + R"([8453,null,null,null,null,"0.1"]})"),
                  "invalid length 6, expected struct WalletSwapSpec with 9 elements"},
        ErrorCase{rule_with(std::string(kSwap) + "[]}"),
                  "invalid length 0, expected struct WalletSwapSpec with 9 elements"},
        // Price side.
        ErrorCase{rule_with(R"("trigger":{"asset":"X","condition":"c"})"), "missing field `value`"},
        ErrorCase{rule_with(R"("trigger":{"Asset":"X","condition":"c","value":1})"),
                  "missing field `asset`"},
        ErrorCase{rule_with(R"("trigger":["X","c"])"),
                  "invalid length 2, expected struct PriceTrigger with 7 elements"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,null,null,null])"),
                  "trailing characters"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,"line"])"),
                  "invalid type: string \"line\", expected struct TrendLine"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,[[1000,100]]])"),
                  "invalid length 1, expected struct TrendLine with 2 elements"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,[[1000],[2000,1]]])"),
                  "invalid length 1, expected struct LinePoint with 2 elements"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,{"from":{"time":1.5,"price":1}}])"),
                  "invalid type: floating point `1.5`, expected i64"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,{"from":{"time":1,"price":1}}])"),
                  "missing field `to`"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,null,{"kind":"rsi"}])"),
                  "missing field `interval`"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,null,["rsi","1h",-1]])"),
                  "invalid value: integer `-1`, expected u32"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,null,["rsi","1h",14.0]])"),
                  "invalid type: floating point `14.0`, expected u32"},
        ErrorCase{rule_with(R"("trigger":["X","c",1,null,null,null,["rsi","1h",1,1,1,"2"]])"),
                  "invalid type: string \"2\", expected f64"},
        ErrorCase{rule_with(R"("trigger":{"asset":"X","condition":"c","value":1,"baseline_set_at":1.5})"),
                  "invalid type: floating point `1.5`, expected i64"},
        ErrorCase{rule_with(R"("price_guard":["BTC-USD","price_below"])"),
                  "invalid length 2, expected struct PriceGuard with 3 elements"},
        ErrorCase{rule_with(R"("price_guard":{"asset":"X","value":1})"),
                  "missing field `condition`"},
        // Spread, event, profit and loss, schedule.
        ErrorCase{rule_with(R"("spread":["BTC"])"),
                  "invalid length 3, expected struct SpreadTrigger with 8 elements"},
        ErrorCase{rule_with(R"("spread":["BTC",null,null])"),
                  "invalid length 3, expected struct SpreadTrigger with 8 elements"},
        ErrorCase{rule_with(R"("spread":[])"),
                  "invalid length 0, expected struct SpreadTrigger with 8 elements"},
        ErrorCase{rule_with(R"("spread":{"pair":"p","condition":"c","alert_only":null})"),
                  "invalid type: null, expected a boolean"},
        ErrorCase{rule_with(R"("spread":{"pair":"p","condition":"c","poll_seconds":-1})"),
                  "invalid value: integer `-1`, expected u64"},
        ErrorCase{rule_with(R"("spread":{"pair":"p","condition":"c","poll_seconds":2.5})"),
                  "invalid type: floating point `2.5`, expected u64"},
        ErrorCase{rule_with(R"("spread":{"pair":"p","condition":"c","poll_seconds":10.0})"),
                  "invalid type: floating point `10.0`, expected u64"},
        ErrorCase{rule_with(R"("spread":{"pair":"p","condition":"c","cooldown_seconds":"10"})"),
                  "invalid type: string \"10\", expected u64"},
        ErrorCase{rule_with(R"("spread":{"pair":"p","condition":"c","condition_value":"1"})"),
                  "invalid type: string \"1\", expected f64"},
        ErrorCase{rule_with(R"("spread":{"pair":"p"})"), "missing field `condition`"},
        ErrorCase{rule_with(R"("event":{"name":"n","condition_value":1})"),
                  "invalid type: integer `1`, expected a string"},
        ErrorCase{rule_with(R"("event":["n"])"),
                  "invalid length 1, expected struct EventTrigger with 4 elements"},
        ErrorCase{rule_with(R"("event":{"name":"n","condition_value":"c","window_duration_minutes":-90})"),
                  "invalid value: integer `-90`, expected u64"},
        ErrorCase{rule_with(R"("pnl_trigger":{"condition":"roi_above","value":1,"scope":null})"),
                  "invalid type: null, expected a string"},
        ErrorCase{rule_with(R"("pnl_trigger":["roi_above"])"),
                  "invalid length 1, expected struct PnLTrigger with 4 elements"},
        ErrorCase{rule_with(R"("pnl_trigger":[])"),
                  "invalid length 0, expected struct PnLTrigger with 4 elements"},
        ErrorCase{rule_with(R"("schedule":{"cron":"x","description":null})"),
                  "invalid type: null, expected a string"},
        ErrorCase{rule_with(R"("schedule":[])"),
                  "invalid length 0, expected struct Schedule with 2 elements"},
        ErrorCase{rule_with(R"("schedule":["a","b","c"])"), "trailing characters"},
        // Malformed text: an error, never a crash.
        ErrorCase{"", "EOF while parsing a value"},
        ErrorCase{" \n\t\r ", "EOF while parsing a value"},
        ErrorCase{R"({"id":"a")", "EOF while parsing an object"},
        ErrorCase{R"({"id":"a",)", "EOF while parsing an object"},
        ErrorCase{R"({"id":)", "EOF while parsing a value"},
        ErrorCase{R"({"id":"a)", "EOF while parsing a string"},
        ErrorCase{R"({"id":"a\)", "EOF while parsing a string"},
        ErrorCase{R"({"id":"a\u12)", "EOF while parsing a string"},
        ErrorCase{R"({"id")", "EOF while parsing an object"},
        ErrorCase{R"({"id" "a"})", "expected `:`"},
        ErrorCase{R"({"id":"a" "name":"n"})", "expected `,` or `}`"},
        ErrorCase{R"({1:2})", "key must be a string"},
        ErrorCase{R"({"id":"a",})", "trailing comma"},
        ErrorCase{rule_with(R"("orders":[{"type":"a"},])"), "trailing comma"},
        ErrorCase{rule_with(R"("orders":[{"type":"a"} {"type":"b"}])"), "expected `,` or `]`"},
        ErrorCase{rule_with(R"("orders":[)"), "expected value"},
        ErrorCase{rule_with(R"("orders":[{"type":"a"})"), "expected `,` or `]`"},
        ErrorCase{R"({"id":"a","name":"n","type":"t","active":true,"orders":[)",
                  "EOF while parsing a list"},
        ErrorCase{R"({"id":"a","name":"n","type":"t","active":true,"orders":[{"type":"a"})",
                  "EOF while parsing a list"},
        ErrorCase{R"(["a","n","t",true)", "EOF while parsing a list"},
        ErrorCase{R"(["a","n","t",true,)", "EOF while parsing a value"},
        ErrorCase{R"(["a","n","t",true,false,"",null,null,null,null,null,null,null,null,null,null,null,])",
                  "trailing comma"},
        ErrorCase{R"({"id":tru})", "expected ident"},
        ErrorCase{R"({"id":nul)", "EOF while parsing a value"},
        ErrorCase{R"({"id":'a'})", "expected value"},
        ErrorCase{R"({"id":"a\x"})", "invalid escape"},
        ErrorCase{R"({"id":"a\u12g4"})", "invalid escape"},
        ErrorCase{R"({"id":"\ud800"})", "lone leading surrogate in hex escape"},
        ErrorCase{R"({"id":"\ud800\u0041"})", "lone leading surrogate in hex escape"},
        ErrorCase{R"({"id":"\udc00"})", "lone trailing surrogate in hex escape"},
        ErrorCase{"{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
        ErrorCase{"{\"id\":\"a\xFF\"}", "invalid unicode code point"},
        ErrorCase{"{\"id\":\"a\xC3\"}", "invalid unicode code point"},
        ErrorCase{"{\"id\":\"\xC0\xAF\"}", "invalid unicode code point"},
        ErrorCase{"{\"id\":\"\xED\xA0\x80\"}", "invalid unicode code point"},
        ErrorCase{"{\"id\":\"\xF4\x90\x80\x80\"}", "invalid unicode code point"},
        ErrorCase{"{\"\xFF\":1}", "invalid unicode code point"},
        ErrorCase{"{\"id\"\xFF}", "expected `:`"},
        ErrorCase{R"({"id":"a","name":"n","type":"t","active":true,"lastTriggerPrice":01})",
                  "invalid number"},
        ErrorCase{rule_with(R"("lastTriggerPrice":-)"), "invalid number"},
        ErrorCase{R"({"id":"a","name":"n","type":"t","active":true,"lastTriggerPrice":-)",
                  "EOF while parsing a value"},
        ErrorCase{rule_with(R"("lastTriggerPrice":1.})"), "invalid number"},
        ErrorCase{rule_with(R"("lastTriggerPrice":1e})"), "invalid number"},
        ErrorCase{rule_with(R"("lastTriggerPrice":1e400)"), "number out of range"},
        ErrorCase{rule_with(R"("lastTriggerPrice":-123456789e999999999999999999)"),
                  "number out of range"},
        ErrorCase{rule_with(R"("x":1e400)"), "(read)"},
        ErrorCase{rule_with(R"("x":[1,{"y":[true,false,null,"s"]}])"), "(read)"},
        ErrorCase{rule_with(R"("x":[1,])"), "trailing comma"},
        ErrorCase{rule_with(R"("x":[1,x])"), "expected value"},
        ErrorCase{rule_with(R"("x":-x)"), "invalid number"},
        ErrorCase{rule_with(R"("x":{"a" 1})"), "expected `:`"},
        ErrorCase{rule_with(std::string("\"x\":") + std::string(200, '[') + std::string(200, ']')),
                  "recursion limit exceeded"},
        ErrorCase{std::string(100000, '['), "invalid type: sequence, expected a string"},
        ErrorCase{rule_with(std::string("\"x\":") + std::string(100000, '{')),
                  "key must be a string"},
        ErrorCase{rule_with(std::string("\"x\":") + std::string(50000, '[') + "{\"y\":"),
                  "recursion limit exceeded"}));

TEST(RuleRead, TextErrorsCarryLineAndColumn) {
  // The column points at the byte where the fault was noticed. A repeated key is noticed at the
  // colon after it: in `{"id":"a","id":"b"}` that is byte 15. In the last case the é takes two
  // bytes, which puts the colon at 19 and not 18. The missing `active` is noticed at the closing
  // brace of its object, byte 33.
  const struct {
    std::string text;
    std::string what;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"([{"id":"a","name":"n","type":"t"}])", "missing field `active` at line 1 column 33"},
      {"[\n  {\n    \"id\": 5\n  }\n]",
       "invalid type: integer `5`, expected a string at line 3 column 11"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 15"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[]\n\n[]", "trailing characters at line 3 column 1"},
      {"{\"id\":\"caf\xC3\xA9\",\"id\":", "duplicate field `id` at line 1 column 19"},
  };
  for (const auto& c : cases) {
    try {
      // The first character picks the reader: a brace means a single rule, and anything else,
      // empty text and leading blanks included, is read as a list. A positional rule added here
      // would therefore be taken for a list of rules.
      if (c.text.starts_with('{')) {
        read_text<Rule>(c.text);
      } else {
        read_text<std::vector<Rule>>(c.text);
      }
      // Reached when nothing was thrown. Without it, a text that reads successfully would skip
      // both checks in the handler and the case would pass unnoticed.
      ADD_FAILURE() << "read: " << c.text;
    } catch (const ReadError& e) {
      // Compares what() and not message(), because the position suffix is the point of this test.
      EXPECT_EQ(std::string(e.what()), c.what) << c.text;
      // Asks whether a position is present, not whether it is nonzero: the empty text is at column
      // 0 and must pass as well.
      EXPECT_TRUE(e.line() && e.column());
    }
  }
}

// A list is read with the same rules as a single record, and its elements may mix the keyed and
// the positional form.
TEST(RuleRead, RuleListText) {
  // Blanks are allowed before, inside and after the brackets, and an empty list is a valid result,
  // not a failure.
  EXPECT_TRUE(read_text<std::vector<Rule>>(" [ ] \n").empty());
  EXPECT_EQ(read_text<std::vector<Rule>>("[" + rule_with("") + R"(,["b","m","u",false]])").size(), 2u);
  // Does the work of read_failure for a list, as that helper is bound to a single Rule.
  const auto list_failure = [](const std::string& text) {
    try {
      read_text<std::vector<Rule>>(text);
    } catch (const ReadError& e) {
      return e.message();
    }
    // The explicit std::string is needed because both return statements of a lambda without a
    // declared return type must deduce the same type, and a bare literal would deduce a pointer.
    return std::string("(read)");
  };
  EXPECT_EQ(list_failure(""), "EOF while parsing a value");
  // A lone keyed rule is not wrapped into a list of one. The braces alone decide the message,
  // before any field is looked at.
  EXPECT_EQ(list_failure(rule_with("")), "invalid type: map, expected a sequence");
  // Null is refused for the list itself, although a null `orders` inside a rule counts as absent.
  EXPECT_EQ(list_failure("null"), "invalid type: null, expected a sequence");
  EXPECT_EQ(list_failure("[]]"), "trailing characters");
  // One bad rule makes the whole list unreadable.
  EXPECT_EQ(list_failure("[" + rule_with("") + "," +
                         rule_with(std::string(kSwap) + R"({"chain_id":1}})") + "]"),
            "missing field `amount`");
  // The duplicate is found inside an element, and its message comes out unchanged, with no hint of
  // which element it was.
  EXPECT_EQ(list_failure("[" + rule_with(R"("id":"b")") + "]"), "duplicate field `id`");
}

// Different spellings of the same smallest rule must compare equal, which ties the reader's
// defaults to those of the struct.
TEST(RuleRead, MinimalRuleTakesItsDefaults) {
  const Rule keyed = read_text<Rule>(rule_with(""));
  // Fields not named here take the struct's own initializers, so a default changed in just one of
  // the two places makes the comparisons below fail.
  const Rule expected{.id = "a", .name = "n", .type = "t", .active = true};
  EXPECT_EQ(keyed, expected);
  // Four elements are the least a positional rule can have. With three, the table expects "invalid
  // length 3".
  EXPECT_EQ(read_text<Rule>(R"(["a","n","t",true])"), expected);
  // The fifth and sixth places are written as false and an empty string, not null, because they
  // are not optional. The seventh is optional, so null there equals leaving it out.
  EXPECT_EQ(read_text<Rule>(R"(["a","n","t",true,false,"",null])"), expected);
  // All 18 places are filled: six values and twelve nulls. One more element would be refused as
  // trailing characters.
  EXPECT_EQ(read_text<Rule>(R"(["a","n","t",true,false,"",null,null,null,null,null,null,null,null,null,null,null])"),
            expected);
  // The keys listed here are optional, so null means the same as no key. `one_shot` and
  // `createdAt` are left out of the list because they have a default but refuse null.
  EXPECT_EQ(read_text<Rule>(rule_with(
                R"("platform":null,"trigger":null,"schedule":null,"spread":null,"event":null,)"
                R"("pnl_trigger":null,"price_guard":null,"action":null,"orders":null,)"
                R"("triggeredAt":null,"lastTriggerPrice":null)")),
            expected);
}

// Keeps two ideas apart: an optional field may be null, while a field with a default takes that
// default when its key is missing and otherwise keeps what was written.
TEST(RuleRead, OptionalNullsAreAbsentAndDefaultsApplyOnlyToMissingKeys) {
  const Rule r = read_text<Rule>(rule_with(
      R"("action":{"type":"wallet_swap","side":null,"wallet_swap":null,"price":null},)"
      R"("trigger":{"asset":"A","condition":"change_pct_up","value":5,"baseline_price":null},)"
      R"("spread":{"pair":"p","pair_b":null,"platform_b":null,"condition":"c","condition_value":null},)"
      R"("pnl_trigger":{"condition":"ROI_ABOVE","value":-5,"scope":""},)"
      R"("schedule":{"cron":"0 9 * * 1"},"lastTriggerPrice":7,"triggeredAt":-5)"));
  // Three keys were given as null, yet the action equals one built from its type alone, so null
  // leaves no trace in the result.
  EXPECT_EQ(r.action, Action{.type = "wallet_swap"});
  EXPECT_FALSE(r.trigger->baseline_price);
  // The last three values, false, 10 and 60, come from keys the input does not mention. The outer
  // parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(r.spread, (SpreadTrigger{"p", {}, {}, "c", {}, false, 10, 60}));
  // The empty scope stays empty because its key was present, and the condition keeps its capitals.
  // The final 5 is the default of a field that was not given.
  EXPECT_EQ(r.pnl_trigger, (PnLTrigger{"ROI_ABOVE", -5, "", 5}));
  EXPECT_EQ(r.schedule, (Schedule{"0 9 * * 1", ""}));
  // An integer is accepted for a floating point field, but not the other way round:
  // `"triggeredAt":1.0` is refused in the table above.
  EXPECT_EQ(r.lastTriggerPrice, 7.0);
  EXPECT_EQ(r.triggeredAt, -5);
  // With the key missing, the scope becomes "all_perps", in contrast to the empty scope kept
  // above.
  EXPECT_EQ(read_text<PnLTrigger>(R"({"condition":"roi_above","value":1})").scope, "all_perps");
}

// Nested records can be read on their own, and in positional form trailing places may be left off
// once the last required one has been given.
TEST(RuleRead, PositionalNestedRecords) {
  EXPECT_EQ(read_text<Action>(R"(["notify"])"), Action{.type = "notify"});
  // Places cannot be skipped, so four nulls stand in for the optional fields between the chain and
  // the amount. The list stops after the seventh element; the eighth is then absent and the ninth
  // takes its default, 5.
  EXPECT_EQ(read_text<WalletSwapSpec>(R"([8453,null,null,null,null,"0.1",50])"),
            (WalletSwapSpec{8453, {}, {}, {}, {}, "0.1", 50, {}, 5}));
  // All nine places are given. The closing 0 must be kept as written and not be mistaken for a
  // missing value, which would give 5.
  EXPECT_EQ(read_text<WalletSwapSpec>(R"([1,"a","b","c","d","0.1",50,"aero",0])"),
            (WalletSwapSpec{1, "a", "b", "c", "d", "0.1", 50, "aero", 0}));
  EXPECT_EQ(read_text<IndicatorSpec>(R"(["rsi","1h"])"), (IndicatorSpec{"rsi", "1h"}));
  EXPECT_EQ(read_text<PriceTrigger>(R"(["BTC-USD","price_above",70000])"),
            (PriceTrigger{"BTC-USD", "price_above", 70000}));
  // The double brackets are one line made of two points, each a time followed by a price. Both
  // points are required: a list holding just one is refused with "invalid length 1".
  EXPECT_EQ(read_text<PriceTrigger>(R"(["X","c",1,null,null,[[1000,100],[2000,200]]])").line,
            (TrendLine{{1000, 100}, {2000, 200}}));
  EXPECT_EQ(read_text<PriceGuard>(R"(["BTC-USD","price_below",60000])"),
            (PriceGuard{"BTC-USD", "price_below", 60000}));
  // Four elements are the minimum here, because the required condition comes fourth, after two
  // optional places that have to be written as null.
  EXPECT_EQ(read_text<SpreadTrigger>(R"(["BTC",null,null,"ask_lt_bid"])"),
            (SpreadTrigger{"BTC", {}, {}, "ask_lt_bid", {}, false, 10, 60}));
  EXPECT_EQ(read_text<EventTrigger>(R"(["n","c"])"), (EventTrigger{"n", "c"}));
  EXPECT_EQ(read_text<PnLTrigger>(R"(["roi_above",1])"), (PnLTrigger{"roi_above", 1, "all_perps", 5}));
  EXPECT_EQ(read_text<Schedule>(R"(["@daily"])"), (Schedule{"@daily", ""}));
}

// Reading checks kinds and ranges, not meaning: empty strings, negative quantities and unknown
// conditions pass through. The numbers sit at the edges of what each field can hold.
TEST(RuleRead, TextsAndNumbersAreAcceptedAsWritten) {
  // The escapes stand in a raw string, so the compiler leaves them alone and the reader has to
  // decode them.
  const Rule r = read_text<Rule>(
      R"({"id":"","name":"\u00e9\ud83d\ude00\/","type":"PRICE_TRIGGER","active":false,)"
      R"("action":{"type":"","quantity":-1,"price":0,"budget_value":1e-400},)"
      R"("lastTriggerPrice":-0,"trigger":{"asset":"","condition":"?","value":-3.5e2}})");
  EXPECT_EQ(r.name, "\xC3\xA9\xF0\x9F\x98\x80/");
  EXPECT_EQ(r.type, "PRICE_TRIGGER");
  EXPECT_EQ(r.action->quantity, -1.0);
  // 1e-400 is too small for a double and rounds to zero without an error. The opposite end is
  // treated differently: 1e400 is refused as out of range.
  EXPECT_EQ(r.action->budget_value, 0.0);
  EXPECT_EQ(r.trigger->value, -350.0);
  // The time is the lowest i64, and one less is refused in the table. The price, 2^64 - 1, has no
  // exact double and rounds to 2^64, and the literal on the expected side rounds the same way.
  EXPECT_EQ(read_text<LinePoint>(R"({"time":-9223372036854775808,"price":18446744073709551615})"),
            (LinePoint{INT64_MIN, 18446744073709551615.0}));
  // The highest u64 must arrive without passing through a double, which would round it out of
  // range.
  EXPECT_EQ(read_text<SpreadTrigger>(R"({"pair":"p","condition":"c","poll_seconds":18446744073709551615,"cooldown_seconds":0})")
                .poll_seconds,
            UINT64_MAX);
  // 4294967295 is the largest u32, and one more is refused. `-0` is accepted for an unsigned field
  // and gives 0, although -5 is not. That zero again differs from the default of 5.
  EXPECT_EQ(read_text<WalletSwapSpec>(R"({"chain_id":1,"amount":"","slippage_bps":4294967295,"approval_minutes":-0})"),
            (WalletSwapSpec{1, {}, {}, {}, {}, "", 4294967295u, {}, 0}));
}

// The same object through the generic value: a repeated key has already
// become its later value, and a long array is refused by count.
TEST(RuleRead, GenericValues) {
  const Rule r = read_value<Rule>(json::parse(rule_with(R"("id":"b")")));
  EXPECT_EQ(r.id, "b");
  EXPECT_EQ(value_failure(json::parse(R"({"name":"n","type":"t","active":true})")),
            "missing field `id`");
  // The array has 19 elements for 18 fields. Its length is known up front, so the message gives
  // the count, whereas the same characters read as text give "trailing characters".
  EXPECT_EQ(value_failure(json::parse(
                R"(["a","n","t",true,false,"",null,null,null,null,null,null,null,null,null,null,null,null,null])")),
            "invalid length 19, expected fewer elements in array");
  // Too short an array is worded as it is for text; the two ways of reading differ for arrays that
  // are too long.
  EXPECT_EQ(value_failure(json::parse(R"(["a","n","t"])")),
            "invalid length 3, expected struct Rule with 18 elements");
  // The count is also checked for nested records: eight elements are given where PriceTrigger has
  // seven.
  EXPECT_EQ(value_failure(json::parse(rule_with(R"("trigger":["X","c",1,null,null,null,null,null])"))),
            "invalid length 8, expected fewer elements in array");
  // The parsed value remembers that 10.0 was written as floating point, so it is refused for an
  // integer field even though it is a whole number.
  EXPECT_EQ(value_failure(json::parse(rule_with(R"("triggeredAt":10.0)"))),
            "invalid type: floating point `10.0`, expected i64");
  // One above the highest i64 still fits an unsigned 64-bit integer and is stored as such, so the
  // range is at fault and not the type.
  EXPECT_EQ(value_failure(json::parse(rule_with(R"("triggeredAt":9223372036854775808)"))),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(value_failure(json::parse(rule_with(R"("action":{"type":"x","wallet_swap":{"slippage_bps":-5}})"))),
            "invalid value: integer `-5`, expected u32");
  // 2^64 fits no 64-bit integer, so json::parse has already turned it into a double and the reader
  // sees the wrong type.
  EXPECT_EQ(value_failure(json::parse(rule_with(R"("action":{"type":"x","wallet_swap":{"chain_id":18446744073709551616}})"))),
            "invalid type: floating point `18446744073709551616.0`, expected u64");
  EXPECT_EQ(value_failure(json::parse(rule_with(R"("one_shot":null)"))),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(value_failure(json("x")), "invalid type: string \"x\", expected struct Rule");
  EXPECT_EQ(value_failure(json::parse(rule_with(R"("orders":[{"type":1}])"))),
            "invalid type: integer `1`, expected a string");
  // Integers built in code as signed values read like parsed ones.
  json built = json::parse(rule_with(""));
  // json::parse stores non-negative integers as unsigned, while a std::int64_t assigned in code is
  // stored as signed. The reader has to accept both kinds for signed and unsigned fields alike.
  built["triggeredAt"] = std::int64_t{5};
  // The braces become an object because each inner list is a pair that starts with a string.
  built["spread"] = {{"pair", "p"}, {"condition", "c"}, {"poll_seconds", std::int64_t{7}}};
  const Rule from_built = read_value<Rule>(built);
  EXPECT_EQ(from_built.triggeredAt, 5);
  EXPECT_EQ(from_built.spread->poll_seconds, 7u);
  // Just this one value changes in an object that was read successfully above, so the refusal can
  // come from nothing else.
  built["spread"]["poll_seconds"] = std::int64_t{-7};
  EXPECT_EQ(value_failure(built), "invalid value: integer `-7`, expected u64");
}

// Reads one named argument out of a command's arguments. A failure is wrapped in a prefix naming
// the argument and the command, followed by the reason.
TEST(RuleRead, CommandArgument) {
  // Fixes the command and key names, so the cases differ in the arguments alone. A ReadError that
  // was not turned into an ArgumentError would escape this handler and fail the test.
  const auto rejection = [](const json& args) {
    try {
      read_argument<Rule>(args, "update_rule", "rule");
    } catch (const ArgumentError& e) {
      return std::string(e.what());
    }
    return std::string("(read)");
  };
  EXPECT_EQ(rejection(json::object()),
            "invalid args `rule` for command `update_rule`: command update_rule missing required key rule");
  // Null in place of the whole argument object is treated like an object without the key, not as a
  // type error.
  EXPECT_EQ(rejection(json(nullptr)),
            "invalid args `rule` for command `update_rule`: command update_rule missing required key rule");
  // The reason after the prefix is the reader's own message, and no position follows it because
  // the argument is a generic value.
  EXPECT_EQ(rejection(json{{"rule", json::parse(R"({"name":"n","type":"t","active":true})")}}),
            "invalid args `rule` for command `update_rule`: missing field `id`");
  EXPECT_EQ(rejection(json{{"rule", "x"}}),
            "invalid args `rule` for command `update_rule`: invalid type: string \"x\", expected struct Rule");
  // A key that is present with null is not a missing key. The null reaches the reader, which
  // refuses it as the wrong type for a rule.
  EXPECT_EQ(rejection(json{{"rule", nullptr}}),
            "invalid args `rule` for command `update_rule`: invalid type: null, expected struct Rule");
  // The positional form is accepted for an argument too, with the same defaults for the places
  // that are left off.
  EXPECT_EQ(read_argument<Rule>(json{{"rule", json::parse(R"(["a","n","t",true])")}}, "update_rule", "rule"),
            (Rule{.id = "a", .name = "n", .type = "t", .active = true}));
}

}  // namespace
}  // namespace zavro::watcher::types
