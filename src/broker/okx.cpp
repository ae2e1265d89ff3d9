/*
 * Talks to the OKX REST API: it turns orders, cancels and reads into signed or public requests and
 * turns the replies into the broker's common records. An adapter call first normalises the pair to
 * an OKX instrument id where it takes one, sends through one of three small wrappers around the
 * REST client, and hands the reply to a free parsing function. The client is built with two hooks
 * from here, one that signs a request and one that checks the reply's code. Failure codes are
 * sorted into refused or unknown, because an order whose outcome is unknown must not be sent
 * again. Parsers hand around pointers into the reply, so the reply has to outlive them.
 */
#include "broker/okx.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_write.hpp"
#include "platform/text.hpp"

namespace zavro::broker::okx {

namespace json = platform::json;

// ------------------------------------------------------------ constants

// ------------------------------------------------------------ failure codes

namespace {

// OKX's codes that say an order was not accepted: parameters, balance and
// limits, the account's permissions and keys, the rate limits. Any other
// code, above all the venue's own time-outs and system errors (50004
// "Endpoint request timeout", 51149 "Order timed out", 50001, 50013, 50026,
// which OKX documents as neither success nor failure), leaves the outcome
// unknown.
constexpr std::string_view kRefusalCodes[] = {
    // the request's parameters
    "50000", "50002", "50006", "50014", "50015", "50016", "50024", "51000", "51001", "51002", "51004", "51005",
    "51006", "51007", "51009", "51010", "51012", "51015", "51016", "51020", "51023", "51024", "51025", "51026",
    "51121", "51124", "51137", "51138", "51139", "51201", "51202", "51203", "51204", "51205",
    // balance and margin
    "51008", "51119", "51127", "51131", "51502",
    // keys, signature, permissions, account state
    "50100", "50101", "50102", "50103", "50104", "50105", "50106", "50107", "50110", "50111", "50112", "50113",
    "50114", "50115", "50119", "50120", "50121",
    // rate limits
    "50011", "50061", "51113"};

// The code as OKX writes it, text or number.
std::optional<std::string> code_text(const Json* value) {
  // A missing member, a null, a boolean or a fraction gives no code at all, which callers keep
  // apart from the code "0".
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  return std::nullopt;
}

// An absent code compares unequal to "0", so a reply without one is not taken as accepted.
bool accepted_code(const Json* value) { return code_text(value) == "0"; }

// Returns a pointer into the object, valid while the object lives. A member that is present but
// null comes back as a pointer to null, and code_text then reads it as no code.
const Json* member_of(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Unlisted codes fall through to unknown. Add a code to the list only if it proves the order was
// not accepted: a wrong entry would let a caller send again an order that may be live.
FailureKind code_failure(std::string_view code) {
  for (std::string_view refusal : kRefusalCodes)
    if (code == refusal) return FailureKind::refused;
  return FailureKind::unknown;
}

// The order's own code (data[0].sCode) when it names a failure, else the
// reply's code.
FailureKind reply_failure(const Json& body) {
  // The outer code can be a general one while the row names the real reason. With code "1" and
  // sCode "51008" the row decides and the result is refused; code "1" alone is not in the list and
  // gives unknown. An sCode of "0" is no failure, so the outer code is used then.
  if (const Json* data = member_of(body, "data"); data && data->is_array() && !data->empty())
    if (auto code = code_text(member_of(data->front(), "sCode")); code && *code != "0") return code_failure(*code);
  if (auto code = code_text(member_of(body, "code"))) return code_failure(*code);
  return FailureKind::unknown;
}

}  // namespace

// code_kind gives the client the same classifier that check_envelope calls, so one list of refusal
// codes serves both.
const rest::Venue kVenue{.name = "OKX",
                         .timeout = std::chrono::seconds(30),
                         .status_error = "{venue} HTTP {status}: {body}",
                         .parse_error = "{venue} response parse error: {error} — body: {body}",
                         .code_kind = &reply_failure};

constexpr const char* kBalancePath = "/api/v5/account/balance";
constexpr const char* kPendingPath = "/api/v5/trade/orders-pending";
constexpr const char* kHistoryPath = "/api/v5/trade/orders-history";
constexpr const char* kOrderPath = "/api/v5/trade/order";
constexpr const char* kCancelPath = "/api/v5/trade/cancel-order";
constexpr const char* kPositionsPath = "/api/v5/account/positions";
constexpr const char* kClosePath = "/api/v5/trade/close-position";
constexpr const char* kTickerPath = "/api/v5/market/ticker";
constexpr const char* kBooksPath = "/api/v5/market/books";
constexpr const char* kCandlesPath = "/api/v5/market/candles";
constexpr const char* kHistoryCandlesPath = "/api/v5/market/history-candles";
constexpr const char* kFundingPath = "/api/v5/public/funding-rate";
constexpr const char* kInstrumentsPath = "/api/v5/public/instruments";

// Does three jobs: it is the "no end time" mark get_ohlcv passes to get_ohlcv_before, the ceiling
// when seconds are turned into milliseconds, and the largest unsigned time ms_to_iso accepts.
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

namespace {

using json::member_number;
using rest::lower;
using rest::member;
using json::member_number_opt;
using rest::text_member;
using rest::upper;

// "data" as a list; anything else counts as an empty one.
const Json& data_of(const Json& reply) {
  // Static, so that the reference returned for a reply without a list stays valid after the call.
  // In the other case the reference points into the reply itself.
  static const Json kEmpty = Json::array();
  const Json* data = member(reply, "data");
  return data && data->is_array() ? *data : kEmpty;
}

// Null when "data" is missing, is not a list or is empty. Callers decide what that means: an error
// for a ticker, no value for a funding rate, an empty list for balances.
const Json* first_data(const Json& reply) {
  const Json& data = data_of(reply);
  return data.empty() ? nullptr : &data.front();
}

}  // namespace

// ------------------------------------------------------------ signing

std::string sign(std::string_view timestamp, std::string_view method, std::string_view request_path,
                 std::string_view body, std::string_view api_secret) {
  // The four parts are joined in this order with nothing between them, then put through
  // HMAC-SHA256 and base64. OKX rebuilds the same text from the request it receives, so a
  // different order, a separator or a body that differs by one byte makes the signature fail.
  std::string prehash;
  prehash.reserve(timestamp.size() + method.size() + request_path.size() + body.size());
  prehash.append(timestamp).append(method).append(request_path).append(body);
  return platform::crypto::base64_encode(platform::crypto::hmac_sha256(api_secret, prehash));
}

std::string timestamp(std::int64_t now_ms) { return json::rfc3339_from_ms(now_ms); }

rest::Signature sign_request(const rest::SignInput& in, const Credentials& credentials) {
  // Taken once and used both in the signed text and in the OK-ACCESS-TIMESTAMP header. Formatting
  // the time twice from different clock readings would break the signature.
  const std::string time = timestamp(in.now_ms);
  const std::string signature = sign(time, in.method, in.target(), in.body, credentials.api_secret);
  return {{{"OK-ACCESS-KEY", credentials.api_key},
           {"OK-ACCESS-SIGN", signature},
           {"OK-ACCESS-TIMESTAMP", time},
           {"OK-ACCESS-PASSPHRASE", credentials.passphrase},
           {"Content-Type", "application/json"}}};
}

// Letter case is ignored, so "Demo" counts too. Any other word, "test" included, selects live
// trading.
bool is_simulated(std::string_view environment) { return platform::text::iequals(environment, "demo"); }

// Throws unless the reply's code is 0. A POST reply with code "1", msg "Failed" and a first row of
// sCode "51008" and sMsg "Insufficient balance" gives "OKX error 1: Failed — sCode 51008:
// Insufficient balance", with the kind refused. A missing code is shown as "?" and a missing msg
// as "unknown". The row's detail is added for POST only, but the failure kind looks at the row for
// every method.
void check_envelope(const Json& reply, std::string_view method) {
  // An accepted reply is accepted whether its code is the text "0" or the number 0.
  if (accepted_code(member_of(reply, "code"))) return;
  const auto code_written = code_text(member_of(reply, "code"));
  const Json* msg = text_member(reply, "msg");
  std::string detail;
  if (method == "POST") {
    const Json* first = first_data(reply);
    const Json* s_msg = first ? text_member(*first, "sMsg") : nullptr;
    if (s_msg && !s_msg->get_ref<const std::string&>().empty())
      detail = fmt::format(" — sCode {}: {}", json::member_text(*first, "sCode"), s_msg->get_ref<const std::string&>());
  }
  throw Error(fmt::format("OKX error {}: {}{}", code_written.value_or("?"),
                          msg ? msg->get_ref<const std::string&>() : "unknown", detail),
              reply_failure(reply));
}

// ------------------------------------------------------------ small readers

namespace {

// The suffix is what gets cut from the symbol and the quote is what gets written after the dash;
// they differ only for USD.
struct QuoteRule {
  std::string_view suffix;
  std::string_view quote;  // what the pair is traded against
};

// In order; the first that matches wins. A bare USD pair is traded
// against USDT, the venue's dollar.
constexpr QuoteRule kQuoteRules[] = {
    {"USDT", "USDT"}, {"USDC", "USDC"}, {"USD", "USDT"}, {"BTC", "BTC"}, {"ETH", "ETH"}};

std::string trimmed_upper(std::string_view pair) { return upper(platform::text::trim(pair)); }

// The quote rule that splits s, when s is a bare symbol such as BTCUSD.
const QuoteRule* split_rule(const std::string& s) {
  // Symbols that already hold a separator are left to to_inst_id. With fewer than four characters
  // there is no room for a base in front of the shortest suffix, and the second size check below
  // keeps a bare "USDT" from splitting into an empty base.
  if (s.find('-') != std::string::npos || s.find('/') != std::string::npos || s.size() < 4) return nullptr;
  for (const auto& rule : kQuoteRules)
    if (s.ends_with(rule.suffix) && s.size() > rule.suffix.size()) return &rule;
  return nullptr;
}

}  // namespace

// Examples: " btcusd " becomes "BTC-USDT" by the USD rule, "ethbtc" becomes "ETH-BTC", and
// "btc-usdt-swap" is only upper-cased. A written separator is taken at its word, so "BTC/USD"
// becomes "BTC-USD" and not "BTC-USDT". A symbol no rule fits, such as "BTC", passes through
// unchanged.
std::string to_inst_id(std::string_view pair) {
  std::string s = trimmed_upper(pair);
  if (s.find('-') != std::string::npos) return s;
  if (s.find('/') != std::string::npos) {
    std::replace(s.begin(), s.end(), '/', '-');
    return s;
  }
  if (const QuoteRule* rule = split_rule(s))
    return fmt::format("{}-{}", s.substr(0, s.size() - rule->suffix.size()), rule->quote);
  return s;
}

std::string ms_to_iso(const Json& value) {
  std::int64_t ms = 0;
  // Must come before the signed test, because nlohmann reports unsigned numbers as integers too. A
  // value too large for a signed 64-bit integer becomes 0 instead of wrapping to a negative time.
  // Null, fractions and text that does not read as an integer also end as 0.
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    ms = raw <= static_cast<std::uint64_t>(kLatest) ? static_cast<std::int64_t>(raw) : 0;
  } else if (value.is_number_integer()) {
    ms = value.get<std::int64_t>();
  } else if (value.is_string()) {
    ms = rest::integer_text(value.get_ref<const std::string&>()).value_or(0);
  }
  return rest::iso_from_ms(ms);
}


std::optional<double> parse_opt_f64(const Json& value) { return json::number_opt(value); }

// ------------------------------------------------------------ parsers

std::vector<Balance> parse_balances(const Json& reply) {
  // Reads the rows under data[0].details. A reply without that list gives an empty result, not an
  // error, and a row without a currency name is dropped.
  std::vector<Balance> balances;
  const Json* first = first_data(reply);
  const Json* details = first ? member(*first, "details") : nullptr;
  if (!details || !details->is_array()) return balances;
  for (const auto& row : *details) {
    std::string currency = json::member_text(row, "ccy");
    if (currency.empty()) continue;
    balances.push_back({std::move(currency), member_number(row, "eq"), member_number(row, "availBal"), {}});
  }
  return balances;
}

// Picks the endpoint and filter for a status word in any letter case; an empty word means open
// orders. Both listings are limited to spot. An unknown word throws here, before a request is
// made. The default get_order depends on "open" and "filled" being accepted.
OrderListing orders_listing(std::string_view status) {
  const std::string word = lower(status);
  if (word.empty() || word == "open" || word == "live" || word == "pending")
    return {kPendingPath, rest::Query{{"instType", "SPOT"}}};
  if (word == "filled") return {kHistoryPath, rest::Query{{"instType", "SPOT"}, {"state", "filled"}}};
  if (word == "canceled" || word == "cancelled")
    return {kHistoryPath, rest::Query{{"instType", "SPOT"}, {"state", "canceled"}}};
  throw Error(fmt::format("unsupported orders status: {}", word));
}

std::vector<Order> parse_orders(const Json& reply) {
  std::vector<Order> orders;
  for (const auto& row : data_of(reply)) {
    Order order;
    order.id = json::member_text(row, "ordId");
    std::string client_id = json::member_text(row, "clOrdId");
    if (!client_id.empty()) order.order_id = std::move(client_id);
    order.status = json::member_text(row, "state");
    order.side = json::member_text(row, "side");
    order.currency_pair = json::member_text(row, "instId");
    order.quantity = member_number(row, "sz");
    order.price = member_number(row, "px");
    const double filled = member_number(row, "accFillSz");
    const double average = member_number(row, "avgPx");
    // Once something has filled, the amount is the traded value; before that it is the value asked
    // for. With sz 2, px 100, accFillSz 0.5 and avgPx 99 the amount is 49.5; with no average price
    // it is 2 * 100 = 200.
    order.amount = average > 0 ? filled * average : order.quantity * order.price;
    order.fees = std::abs(member_number(row, "fee"));
    order.net_amount = order.amount - order.fees;
    const Json* created = member(row, "cTime");
    order.created_at = ms_to_iso(created ? *created : Json());
    // Left absent, not 0, while nothing has filled.
    if (filled > 0) order.filled = filled;
    orders.push_back(std::move(order));
  }
  return orders;
}

// Checks side, quantity, type and the limit price before building anything, so a bad order throws
// before place_order sends a request. The tdMode "cash" asks for a plain spot trade without
// margin. For a spot market buy OKX reads sz in the quote currency unless tgtCcy says otherwise:
// without that member a buy of 0.5 BTC would be taken as 0.5 USDT.
Json order_body(const OrderParams& params) {
  const std::string side = rest::order_side(params.side);
  rest::order_quantity(params.quantity);
  const std::string type = lower(params.order_type);
  if (type != "limit" && type != "market") throw Error(fmt::format("unsupported order type: {}", params.order_type));
  if (type == "limit" && !params.price) throw Error("limit order requires price");
  Json body = {{"instId", to_inst_id(params.currency_pair)},
               {"tdMode", "cash"},
               {"side", side},
               {"ordType", type},
               {"sz", json::plain_number(params.quantity)}};
  // A market order's size is in the base currency, buy or sell.
  if (type == "market") body["tgtCcy"] = "base_ccy";
  if (params.price) body["px"] = json::plain_number(*params.price);
  return body;
}

std::vector<Position> parse_positions(const Json& reply) {
  std::vector<Position> positions;
  for (const auto& row : data_of(reply)) {
    const Json* raw = member(row, "pos");
    const std::optional<double> pos = raw ? json::number_opt(*raw) : std::nullopt;
    // OKX can list an instrument with no open size; such rows, and rows whose size does not read,
    // are not positions.
    if (!pos || *pos == 0) continue;
    const Json* pos_side = text_member(row, "posSide");
    const std::string side = pos_side ? pos_side->get<std::string>() : "net";
    Position position;
    position.pair = json::member_text(row, "instId");
    // In long/short mode the venue names the side. In net mode, or when posSide is missing, the
    // sign tells it: pos -3 becomes a short of size 3.
    position.side = side == "long" || side == "short" ? side : (*pos < 0 ? "short" : "long");
    position.size = std::abs(*pos);
    position.entry = member_number_opt(row, "avgPx");
    position.mark = member_number_opt(row, "markPx");
    position.pnl_usd = member_number_opt(row, "upl");
    position.leverage = member_number_opt(row, "lever");
    position.notional_usd = member_number_opt(row, "notionalUsd");
    position.margin_usd = member_number_opt(row, "margin");
    // Margin is taken from the first source that reads: margin, then imr, then notional divided by
    // leverage. A notional of 1000 at leverage 5 gives 200. The test on leverage keeps the
    // division away from zero.
    if (!position.margin_usd) position.margin_usd = member_number_opt(row, "imr");
    if (!position.margin_usd && position.notional_usd && position.leverage && *position.leverage > 0)
      position.margin_usd = *position.notional_usd / *position.leverage;
    positions.push_back(std::move(position));
  }
  return positions;
}

// Gives the first row with this instrument and a non-zero size, as a pointer into the reply, or
// null when there is none. The instrument id must match exactly, so callers pass it through
// to_inst_id first.
const Json* find_position_row(const Json& reply, std::string_view inst, std::string_view side) {
  for (const auto& row : data_of(reply)) {
    const Json* id = text_member(row, "instId");
    if (!id || id->get_ref<const std::string&>() != inst) continue;
    const Json* raw = member(row, "pos");
    const std::optional<double> pos = raw ? json::number_opt(*raw) : std::nullopt;
    if (!pos || *pos == 0) continue;
    const Json* pos_side = text_member(row, "posSide");
    // The side is compared only when the row names long or short. A net row, or one without
    // posSide, matches on the instrument alone.
    if (pos_side) {
      const auto& text = pos_side->get_ref<const std::string&>();
      if ((text == "long" || text == "short") && text != side) continue;
    }
    return &row;
  }
  return nullptr;
}

// The margin mode and side are copied from the venue's own row, since the close request has to
// name the position as the venue holds it. The margin mode falls back to "cross" when the row has
// none, and posSide is sent only for long or short, so a net position goes out without it.
Json close_body(const Json& row, std::string_view inst) {
  const Json* mode = text_member(row, "mgnMode");
  const Json* pos_side = text_member(row, "posSide");
  Json body = {{"instId", inst}, {"mgnMode", mode ? mode->get<std::string>() : "cross"}, {"autoCxl", true}};
  if (pos_side) {
    const auto& text = pos_side->get_ref<const std::string&>();
    if (text == "long" || text == "short") body["posSide"] = text;
  }
  return body;
}

PriceData parse_ticker(const Json& reply, const std::string& inst) {
  const Json* ticker = first_data(reply);
  // An empty or malformed ticker is an error, not a record with every price absent. A single price
  // that does not read is just left absent in the record.
  if (!ticker) throw Error(fmt::format("OKX ticker: empty data for {}", inst));
  if (!ticker->is_object()) throw Error(fmt::format("OKX ticker: unreadable data for {}", inst));
  return {inst,
          rest::member_price_opt(*ticker, "askPx"),
          rest::member_price_opt(*ticker, "bidPx"),
          rest::member_price_opt(*ticker, "last"),
          member_number_opt(*ticker, "high24h"),
          member_number_opt(*ticker, "low24h"),
          member_number_opt(*ticker, "vol24h")};
}

namespace {

// Keeps the venue's row order, which the summary relies on for the best level. Without a contract
// the size is already a quantity and is kept. Rows with fewer than two values, or whose price and
// size do not read, are skipped.
std::vector<BookLevel> parse_levels(const Json& book, std::string_view side,
                                    const std::optional<okx_contracts::Contract>& contract) {
  std::vector<BookLevel> levels;
  const Json* rows = member(book, side);
  if (!rows || !rows->is_array()) return levels;
  for (const auto& level : *rows) {
    if (!level.is_array() || level.size() < 2) continue;
    const auto read = rest::book_level(level[0], level[1]);
    if (!read) continue;
    const double price = read->price;
    const double size = read->quantity;
    double quantity = size;
    // A linear contract stands for ct_val units of the base currency: 10 contracts of 0.01 BTC are
    // 0.1 BTC. For an inverse one, 5 contracts of 100 USD at a price of 50000 are 5 * 100 / 50000
    // = 0.01 BTC.
    if (contract && !contract->inverse) quantity = size * contract->ct_val;
    // An inverse contract is worth ct_val in the quote currency.
    if (contract && contract->inverse) quantity = price > 0 ? size * contract->ct_val / price : 0;
    levels.push_back({price, quantity, {}});
  }
  return levels;
}

}  // namespace

// The contract is given for swaps, whose book sizes count contracts; without it sizes are kept as
// quoted. The update time is filled only when ts is text.
Orderbook parse_book(const Json& book, const std::string& inst, std::optional<okx_contracts::Contract> contract) {
  std::optional<std::string> updated;
  if (const Json* ts = text_member(book, "ts")) updated = ms_to_iso(*ts);
  return make_orderbook(inst, parse_levels(book, "bids", contract), parse_levels(book, "asks", contract),
                        std::move(updated));
}

// Chooses a candle width for a chart span. "1W" in 1H bars is 168 candles and "1D" in 15m bars is
// 96, both within the 300 that the latest-candles request asks for. Letter case matters: "1m" is
// one-minute bars, "1M" is a month in 6H bars. An unknown span gets 1H.
std::string bar_for(std::string_view timeframe) {
  if (timeframe == "1m") return "1m";
  if (timeframe == "1D") return "15m";
  if (timeframe == "1W") return "1H";
  if (timeframe == "1M") return "6H";
  if (timeframe == "3M") return "1D";
  return "1H";
}

// Rows are read as time, open, high, low, close, and further columns are ignored. The result is
// oldest first.
std::vector<Candle> parse_candles(const Json& reply) {
  std::vector<Candle> candles;
  for (const auto& row : data_of(reply)) {
    if (!row.is_array() || row.size() < 5 || !row[0].is_string()) continue;
    // The venue gives milliseconds as text and a Candle holds seconds, so "1700000000000" becomes
    // 1700000000.
    const auto time = json::parse_decimal(row[0].get_ref<const std::string&>());
    if (!time) continue;
    // A row with a value that does not read is left out, never read as 0.
    if (auto candle = rest::candle_of(*time / 1000, row[1], row[2], row[3], row[4])) candles.push_back(*candle);
  }
  // The venue answers newest first.
  std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) { return a[0] < b[0]; });
  return candles;
}

// An empty reply gives no value, not an error. The next funding time stays in milliseconds, the
// unit FundingRate uses, and is absent when it is missing or does not read.
std::optional<FundingRate> parse_funding(const Json& reply, const std::string& inst) {
  const Json* first = first_data(reply);
  if (!first) return std::nullopt;
  FundingRate rate{inst, member_number(*first, "fundingRate"), std::nullopt};
  if (const Json* next = text_member(*first, "nextFundingTime"))
    rate.next_funding_time = rest::integer_text(next->get_ref<const std::string&>());
  return rate;
}

std::vector<Instrument> parse_spot_instruments(const Json& reply) {
  std::vector<Instrument> instruments;
  for (const auto& row : data_of(reply)) {
    const Json* state = text_member(row, "state");
    // A row that states something other than "live" is dropped, while a row without a state is
    // kept. Symbol, base and quote must all be present.
    if (state && state->get_ref<const std::string&>() != "live") continue;
    Instrument instrument{json::member_text(row, "instId"), json::member_text(row, "baseCcy"),
                          json::member_text(row, "quoteCcy"), "spot", {}};
    if (instrument.symbol.empty() || instrument.base.empty() || instrument.quote.empty()) continue;
    instruments.push_back(std::move(instrument));
  }
  return instruments;
}

// ------------------------------------------------------------ the adapter

namespace {

// Read by create() alone, so adapters made through from_items and keyless see the override too.
// Code that calls the constructor passes its own endpoints, and adapters that already exist are
// not changed.
rest::TestHosts<Endpoints> g_test_endpoints;

}  // namespace

void use_endpoints_for_tests(std::optional<Endpoints> endpoints) { g_test_endpoints.use(std::move(endpoints)); }

// The credentials are moved into the signing function, which the client holds and calls for signed
// requests. The contracts and rest endpoints are moved out of the same argument separately, so
// neither may be read from it afterwards.
OkxAdapter::OkxAdapter(Credentials credentials, std::string_view environment, Endpoints endpoints,
                       platform::runtime::Clock& clock)
    : simulated_(is_simulated(environment)),
      contracts_(std::move(endpoints.contracts)),
      client_(kVenue, std::move(endpoints.rest),
              [credentials = std::move(credentials)](const rest::SignInput& in) {
                return sign_request(in, credentials);
              },
              check_envelope, clock) {}

AdapterPtr OkxAdapter::create(std::string api_key, std::string secret, std::string passphrase,
                              std::string_view environment) {
  Endpoints endpoints = g_test_endpoints.get_or(Endpoints{});
  return std::make_unique<OkxAdapter>(Credentials{std::move(api_key), std::move(secret), std::move(passphrase)},
                                      environment, std::move(endpoints));
}

// The order of the values is fixed: key, secret, passphrase, environment. Any other count throws,
// so a partly filled set of credentials does not reach the adapter.
AdapterPtr OkxAdapter::from_items(const std::vector<std::string>& values) {
  if (values.size() != 4) throw Error("OKX needs key, secret, passphrase and environment");
  return create(values[0], values[1], values[2], values[3]);
}

// Meant for the public market reads. The environment "production" leaves the demo header off.
AdapterPtr OkxAdapter::keyless() { return create("", "", "", "production"); }

// The three wrappers below add this to what they send, public reads included. A new request must
// go through one of them: without the header OKX treats it as live trading, even from a demo
// adapter.
rest::Headers OkxAdapter::demo_header() const {
  if (!simulated_) return {};
  return {{"x-simulated-trading", "1"}};
}

Task<Json> OkxAdapter::public_get(std::string path, rest::Query query) const {
  return client_.public_get(std::move(path), std::move(query), demo_header());
}

Task<Json> OkxAdapter::signed_get(std::string path, rest::Query query) const {
  return client_.signed_get(std::move(path), std::move(query), demo_header());
}

Task<Json> OkxAdapter::signed_post(std::string path, Json body) const {
  // Compact, members in byte order: the text signed is the text sent.
  return client_.signed_post(std::move(path), rest::Body::json(body), {}, demo_header());
}

Task<std::vector<Balance>> OkxAdapter::get_balances() {
  auto reply = co_await signed_get(kBalancePath);
  co_return parse_balances(reply);
}

Task<std::vector<Order>> OkxAdapter::get_orders(std::string status) {
  OrderListing listing = orders_listing(status);
  auto reply = co_await signed_get(std::move(listing.path), std::move(listing.query));
  co_return parse_orders(reply);
}

// Two layers can refuse an order. The envelope check deals with a non-zero outer code, and this
// method then looks at the row's own sCode, since an outer code of 0 does not settle it. An sCode
// of "51008" throws as refused; an unlisted one such as "51149", or none at all, throws as
// unknown. On success the caller gets the order's row, not the whole reply.
Task<Json> OkxAdapter::place_order(OrderParams params, SendKey) {
  Json body = order_body(params);
  auto reply = co_await signed_post(kOrderPath, std::move(body));
  const Json* first = first_data(reply);
  // A reply without the order's row says nothing of what became of it.
  if (!first) throw Error("OKX place_order: empty data", FailureKind::unknown);
  const Json* code = member_of(*first, "sCode");
  if (accepted_code(code)) co_return *first;
  const Json* message = text_member(*first, "sMsg");
  const auto written = code_text(code);
  throw Error(fmt::format("OKX place_order rejected {}: {}", written.value_or(""),
                          message ? message->get<std::string>() : "unknown"),
              written ? code_failure(*written) : FailureKind::unknown);
}

// OKX wants the instrument along with the order id, so the open spot orders are searched for it
// first. The id is compared with the venue's ordId, not the client's own id. If it is not among
// the open orders, this throws and no cancel is sent.
Task<void> OkxAdapter::cancel_order(std::string id) {
  rest::Query pending{{"instType", "SPOT"}};
  auto open = co_await signed_get(kPendingPath, std::move(pending));
  const Json* inst = nullptr;
  for (const auto& row : data_of(open)) {
    const Json* ord_id = text_member(row, "ordId");
    if (!ord_id || ord_id->get_ref<const std::string&>() != id) continue;
    inst = text_member(row, "instId");
    break;
  }
  if (!inst) throw Error(fmt::format("OKX cancel_order: ordId {} not found in open orders", id));
  // inst points into the first reply, held in `open`, so that reply has to stay alive until the
  // text is copied here.
  Json body = {{"instId", *inst}, {"ordId", id}};
  auto reply = co_await signed_post(kCancelPath, std::move(body));
  const Json* first = first_data(reply);
  if (!first) throw Error("OKX cancel_order: empty data");
  const Json* code = text_member(*first, "sCode");
  if (code && code->get_ref<const std::string&>() == "0") co_return;
  const Json* message = text_member(*first, "sMsg");
  throw Error(fmt::format("OKX cancel_order rejected {}: {}", code ? code->get<std::string>() : "",
                          message ? message->get<std::string>() : "unknown"));
}

Task<std::vector<Position>> OkxAdapter::get_positions() {
  auto reply = co_await signed_get(kPositionsPath);
  co_return parse_positions(reply);
}

// Uses only the pair and side of the position given and reads the rest afresh from the venue,
// because the caller's copy may be old. The size is not sent: the endpoint closes the whole
// position. The row points into `held`, which must live until the body is built.
Task<Json> OkxAdapter::close_position(Position position, SendKey) {
  const std::string inst = to_inst_id(position.pair);
  auto held = co_await signed_get(kPositionsPath);
  const Json* row = find_position_row(held, inst, position.side);
  if (!row) throw Error(fmt::format("OKX close: no open {} position for {}", position.side, inst));
  Json body = close_body(*row, inst);
  co_return co_await signed_post(kClosePath, std::move(body));
}

Task<PriceData> OkxAdapter::get_price(std::string pair) {
  const std::string inst = to_inst_id(pair);
  rest::Query query{{"instId", inst}};
  auto reply = co_await public_get(kTickerPath, std::move(query));
  co_return parse_ticker(reply, inst);
}

Task<Orderbook> OkxAdapter::get_orderbook(std::string pair) {
  const std::string inst = to_inst_id(pair);
  rest::Query query{{"instId", inst}, {"sz", "20"}};
  auto reply = co_await public_get(kBooksPath, std::move(query));
  const Json* book = first_data(reply);
  if (!book) throw Error(fmt::format("OKX books: empty data for {}", inst));
  std::optional<okx_contracts::Contract> contract;
  // Swap books count contracts, so the contract size is needed to give quantities in the base
  // currency. The specs are loaded only when the cache has no entry, then looked up again. If
  // there is still none, this throws, since raw contract counts would look like coin amounts.
  if (upper(inst).ends_with("-SWAP")) {
    contract = okx_contracts::cached(inst);
    if (!contract) {
      // Started outside the co_await: GCC 12 and aggregate temporaries.
      auto loading = okx_contracts::load(contracts_);
      co_await std::move(loading);
      contract = okx_contracts::cached(inst);
    }
    if (!contract) throw Error(fmt::format("OKX has no contract spec for {}", inst));
  }
  co_return parse_book(*book, inst, contract);
}

Task<std::vector<Candle>> OkxAdapter::get_ohlcv(std::string pair, std::string timeframe) {
  return get_ohlcv_before(std::move(pair), std::move(timeframe), kLatest);
}

Task<std::vector<Candle>> OkxAdapter::get_ohlcv_before(std::string pair, std::string timeframe,
                                                       std::int64_t before) {
  const std::string inst = to_inst_id(pair);
  const std::string bar = bar_for(timeframe);
  std::string path = kCandlesPath;
  rest::Query query{{"instId", inst}, {"bar", bar}};
  // The exact value kLatest means the newest candles, from the current-candles endpoint. Any other
  // time goes to the history endpoint, with 100 rows instead of 300.
  if (before == kLatest) {
    query.add("limit", "300");
  } else {
    // Multiplying by 1000 could overflow a signed integer, which is undefined, so times beyond
    // this bound are pinned to the largest or smallest value. An ordinary 1700000000 becomes
    // 1700000000000. OKX's `after` asks for rows older than the time given, which is why `before`
    // is sent under that name.
    constexpr std::int64_t kMost = kLatest / 1000;
    const std::int64_t after_ms = before > kMost                          ? kLatest
                                  : before < -kMost                       ? std::numeric_limits<std::int64_t>::min()
                                                                          : before * 1000;
    path = kHistoryCandlesPath;
    query.add("after", std::to_string(after_ms)).add("limit", "100");
  }
  auto reply = co_await public_get(std::move(path), std::move(query));
  co_return parse_candles(reply);
}

Task<std::optional<FundingRate>> OkxAdapter::get_funding_rate(std::string pair) {
  const std::string inst = to_inst_id(pair);
  // Only swaps pay funding, so other instruments give no value without a request. to_inst_id has
  // already upper-cased the id, so a pair written "btc-usdt-swap" is recognised.
  if (inst.find("-SWAP") == std::string::npos) co_return std::nullopt;
  rest::Query query{{"instId", inst}};
  auto reply = co_await public_get(kFundingPath, std::move(query));
  co_return parse_funding(reply, inst);
}

Task<std::vector<Instrument>> OkxAdapter::get_instruments() {
  rest::Query query{{"instType", "SPOT"}};
  auto reply = co_await public_get(kInstrumentsPath, std::move(query));
  co_return parse_spot_instruments(reply);
}

}  // namespace zavro::broker::okx
