// The sign-in's texts: encodings, the query of the redirect, the result
// page, random texts and the PKCE challenge. No I/O.
#include <array>

#include <fmt/format.h>

#include "exchange_oauth/signin.hpp"
#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/json_reader.hpp"
#include "platform/text.hpp"

namespace zavro::exchange_oauth {

namespace {

// None of these characters needs percent-encoding, which lets authorization_url insert a random
// state as it is. The size of this set also drives the arithmetic in random_string.
constexpr std::string_view kUnreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// The styles are inline because the listener answers any path but "/" with 404, so the page could
// not load a stylesheet from it. Each double-underscore placeholder needs its replacement in
// result_page.
constexpr std::string_view kPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ZAVRO Helix</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: radial-gradient(circle at 50% 30%, #142440 0%, #0A1628 70%);
    color: #E6ECF5;
    font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;
  }
  .card {
    width: 360px; box-sizing: border-box; padding: 32px 28px; text-align: center;
    background: #0F1F36; border-radius: 18px;
    border: 1px solid rgba(255, 255, 255, 0.06);
    box-shadow: 0 18px 48px rgba(0, 0, 0, 0.35);
  }
  .badge {
    width: 46px; height: 46px; margin: 0 auto 18px; border-radius: 50%;
    background: __ACCENT__; color: #FFFFFF;
    display: flex; align-items: center; justify-content: center;
    font-size: 24px; font-weight: 700;
  }
  h1 { margin: 0 0 8px; font-size: 17px; font-weight: 600; }
  .sub { margin: 0 0 18px; font-size: 13px; color: #8FA4BD; }
  .fine { margin: 0; font-size: 11px; color: #5B7FA6; }
</style>
</head>
<body>
  <div class="card">
    <div class="badge">__ICON__</div>
    <h1>__HEADING__</h1>
    <p class="sub">__SUB__</p>
    <p class="fine">This window is safe to close.</p>
  </div>
</body>
</html>
)";

// The search goes on behind the inserted value, so a value that contains the placeholder is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string urlencode(std::string_view text) { return platform::json::percent_encode(text); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // A length of 0 marks an invalid sequence. Only one byte is then skipped, so decoding picks up
    // again at the next valid character; each skipped byte becomes three bytes of output.
    const auto n = platform::json::utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string urldecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && platform::text::is_hex_digit(text[i + 1]) &&
               platform::text::is_hex_digit(text[i + 2])) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal plus. Both digits are skipped afterwards, so the
      // result is not read again as a space.
      bytes += static_cast<char>(platform::text::hex_digit(text[i + 1]) * 16 + platform::text::hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // UTF-8 is checked only once all bytes are together, because one character may span several
  // escapes, as in "%C3%A9".
  return utf8_lossy(bytes);
}

// Fields are split before they are decoded, so an escaped "&" or "=" stays inside its value.
// "code=a&x&state=b=c" gives code "a" and state "b=c": "x" is dropped and only the first "="
// separates. Repeated names are all kept, in order.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t start = 0; start <= query.size();) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto field = query.substr(start, end - start);
    if (const auto eq = field.find('='); eq != std::string_view::npos)
      out.emplace_back(urldecode(field.substr(0, eq)), urldecode(field.substr(eq + 1)));
    // After the last field `end` is query.size(), so this step goes one past it and ends the loop.
    start = end + 1;
  }
  return out;
}

// The values go in without HTML escaping, and the icons rely on that, being character references.
// Text from outside would have to be escaped first.
std::string result_page(bool success) {
  std::string page(kPage);
  replace_all(page, "__ACCENT__", success ? "#22C55E" : "#EF4444");
  replace_all(page, "__ICON__", success ? "&#10003;" : "&#33;");
  replace_all(page, "__HEADING__", success ? "Account connected" : "Connection didn't complete");
  replace_all(page, "__SUB__", success ? "You can close this window and return to ZAVRO Helix."
                                       : "Close this window and try again from the app.");
  return page;
}

std::string random_string(std::size_t length) {
  // 256 is not a multiple of 66: only bytes below 3 * 66 = 198 are used,
  // so that every character stays equally likely.
  constexpr unsigned kKept = 3 * kUnreserved.size();
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    // Eight spare bytes make up for some of the rejected ones; if too few survive, the outer loop
    // draws again for what is still missing.
    for (unsigned char byte : platform::crypto::random_bytes(length - out.size() + 8)) {
      if (byte >= kKept) continue;
      // The highest byte kept, 197, gives 197 % 66 = 65, the last character "~".
      out += kUnreserved[byte % kUnreserved.size()];
      if (out.size() == length) break;
    }
  }
  return out;
}

// The hash covers the verifier's characters as sent, not decoded bytes. Its 32 bytes become 43
// base64url characters.
std::string pkce_challenge(std::string_view verifier) {
  return platform::crypto::base64url_encode(platform::crypto::sha256(verifier));
}

// `challenge` and `state` are inserted unencoded, so callers must pass URL-safe text, as
// pkce_challenge and random_string produce. auth_url must not have a query of its own, since "?"
// is added here.
std::string authorization_url(const OAuthProvider& provider, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state) {
  return fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&code_challenge={}&code_challenge_method=S256"
      "&state={}",
      provider.auth_url, urlencode(provider.client_id), urlencode(redirect_uri), urlencode(provider.scopes),
      challenge, state);
}

void require_https(std::string_view url, std::string_view what) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || !platform::text::iequals(url.substr(0, colon), "https") ||
      url.size() == colon + 3)
    throw SignInError(fmt::format("The {} must be an https:// address.", what));
}

}  // namespace zavro::exchange_oauth
