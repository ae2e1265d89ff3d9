#pragma once
// Unicode case mapping of pair texts for the feeds whose venue names are
// made by changing case alone. Pairs are ASCII in practice and take the
// short way; anything else goes through ICU's root-locale mapping.

#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zavro::ws {

namespace detail {
inline bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace detail

inline std::string unicode_lower(std::string_view text) {
  std::string out;
  if (detail::is_ascii(text)) {
    out.assign(text);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

inline std::string unicode_upper(std::string_view text) {
  std::string out;
  if (detail::is_ascii(text)) {
    out.assign(text);
    for (auto& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace zavro::ws
