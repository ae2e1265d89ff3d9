/*
 * Supplies what the service clients have in common: building an HTTP client, reading loosely typed
 * replies and spacing requests. The readers answer bad input with null, zero or an empty optional
 * instead of an exception, so the caller decides what is an error. The pacer hands out start times
 * under its mutex and sleeps after releasing it.
 */
#include "web3/dex_service.hpp"

#include <cctype>

#include "platform/json.hpp"

namespace zavro::web3::dex_service {

std::shared_ptr<platform::http::HttpClient> make_client(const Endpoint& endpoint) {
  platform::http::ClientOptions options;
  options.timeout = endpoint.timeout;
  options.extra_ca_pem = endpoint.extra_ca_pem;
  try {
    return std::make_shared<platform::http::HttpClient>(std::move(options));
  } catch (const std::exception&) {
    return std::make_shared<platform::http::HttpClient>();
  }
}

Json body_json(std::string_view body) {
  Json parsed = platform::json::parse_outside_or_discarded(body);
  return parsed.is_discarded() ? Json() : parsed;
}

double lenient_number(const Json& value) { return platform::json::number_or_zero(value); }

std::optional<uint256_t> parse_uint_text(std::string_view text) {
  unsigned base = 10;
  // Only a letter mark changes the base, so "0755" is read as decimal 755. A bare "0x" is empty
  // once the mark is removed and is refused.
  if (text.size() >= 2 && text[0] == '0') {
    const char mark = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
    if (mark == 'x') base = 16;
    if (mark == 'o') base = 8;
    if (mark == 'b') base = 2;
    if (base != 10) text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  const uint256_t limit = max_uint(256);
  uint256_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    if (digit >= base) return std::nullopt;
    // Tests for overflow before it can happen. In base 16 this refuses a 65th significant digit,
    // while leading zeros pass without limit.
    if (value > (limit - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<uint256_t> u256_field(const Json& value) {
  if (value.is_number_unsigned()) return uint256_t(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    return uint256_t(static_cast<std::uint64_t>(signed_value));
  }
  if (value.is_string()) return parse_uint_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::int64_t whole_seconds(std::chrono::steady_clock::time_point earlier,
                           std::chrono::steady_clock::time_point later) {
  if (later <= earlier) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

Task<void> Pacer::wait() {
  std::chrono::nanoseconds pause{0};
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_.monotonic();
    auto start = now;
    // last_ holds the latest reserved start, which may lie in the future. With a gap of 220 ms,
    // callers arriving at 0, 50 and 100 ms get starts at 0, 220 and 440, and so sleep 0, 170 and
    // 340 ms.
    if (last_ && now - *last_ < gap_) start = *last_ + gap_;
    last_ = start;
    pause = start - now;
  }
  if (pause.count() > 0) {
    // Rounded up: waking a hair early would let two requests start closer
    // than the service allows.
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(pause);
    co_await clock_.sleep(wait_ms);
  }
}

}  // namespace zavro::web3::dex_service
