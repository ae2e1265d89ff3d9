#include "watcher/types.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zavro::watcher::types {

std::string default_pnl_scope() { return "all_perps"; }

bool symbol_is_perp(std::string_view symbol) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(symbol.data(), static_cast<int32_t>(symbol.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  return upper.find("SWAP") != std::string::npos || upper.find("PERP") != std::string::npos;
}

double line_projection(const TrendLine& line, std::int64_t unix_seconds) {
  // Time differences in 128 bits: two 64-bit times can be further apart than
  // any 64-bit integer holds.
  const __int128 span = static_cast<__int128>(line.to.time) - line.from.time;
  if (span == 0) return line.from.price;
  const double slope = (line.to.price - line.from.price) / static_cast<double>(span);
  const __int128 elapsed = static_cast<__int128>(unix_seconds) - line.from.time;
  return line.from.price + slope * static_cast<double>(elapsed);
}

}  // namespace zavro::watcher::types
