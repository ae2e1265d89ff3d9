/*
 * Gives the kinds of data and the leagues their fixed spellings, reads a kind of data back from
 * text, and supplies time, masking and UTF-8 helpers. The UTF-8 helpers step through text with one
 * shared decoder, so they agree on what counts as one scalar. Offsets are 32-bit, so the text must
 * be shorter than 2 GiB.
 */
#include "analysis/analysis.hpp"

#include <chrono>

#include <date/date.h>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zavro::analysis {

std::string_view as_str(DataType type) { return type == DataType::Odds ? "odds" : "stats"; }

std::string_view display_name(DataType type) { return type == DataType::Odds ? "Odds" : "Stats"; }

std::optional<DataType> data_type_from_str(std::string_view text) {
  if (text == "odds") return DataType::Odds;
  if (text == "stats") return DataType::Stats;
  return std::nullopt;
}

std::string_view as_str(Sport sport) { return sport == Sport::Nba ? "nba" : "mlb"; }

std::string_view label(Sport sport) { return sport == Sport::Nba ? "NBA" : "MLB"; }

std::string rfc3339_utc(std::int64_t unix_ms) {
  using std::chrono::milliseconds;
  const date::sys_time<milliseconds> t{milliseconds{unix_ms}};
  // Floor, not truncation, keeps the remainder within 0 to 999 before 1970 too: -1 ms gives second
  // -1 and 999 ms, written as 1969-12-31T23:59:59.999+00:00.
  const auto seconds = date::floor<std::chrono::seconds>(t);
  const auto ms = (t - seconds).count();
  auto text = date::format("%Y-%m-%dT%H:%M:%S", seconds);
  if (ms != 0) text += fmt::format(".{:03}", ms);
  return text + "+00:00";
}

std::string mask_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  // The search resumes behind the three asterisks just written; otherwise a secret of "*" would
  // match its own replacement forever.
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

namespace {

// Decodes the scalar at `i`, advancing it; a malformed byte counts as one
// scalar that is not white space.
UChar32 next_scalar(std::string_view text, int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  int32_t first = n, last = 0;
  while (i < n) {
    const int32_t start = i;
    const UChar32 c = next_scalar(text, i);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      if (first == n) first = start;
      // Ends up behind the last scalar that is not white space, so inner spaces stay: " a b "
      // gives first 1 and last 4, hence "a b".
      last = i;
    }
  }
  if (first == n) return {};
  return std::string(text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)));
}

std::size_t scalar_count(std::string_view text) {
  int32_t i = 0;
  std::size_t count = 0;
  while (i < static_cast<int32_t>(text.size())) {
    next_scalar(text, i);
    ++count;
  }
  return count;
}

std::string first_scalars(std::string_view text, std::size_t count) {
  int32_t i = 0;
  // Text with fewer than `count` scalars comes back whole; a cut falls between scalars, not inside
  // one.
  for (std::size_t k = 0; k < count && i < static_cast<int32_t>(text.size()); ++k) next_scalar(text, i);
  return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

}  // namespace zavro::analysis
