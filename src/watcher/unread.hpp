#pragma once
// How many passes in a row a rule loop found no price for a rule: the count
// behind a rule's "cannot read its price" notice, kept by every loop whose
// rules read a price.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace zavro::watcher::loop {

// Passes in a row that found no price for a rule before the user is told.
inline constexpr int kMissesBeforeTelling = 3;

struct Unread {
  int misses = 0;
  std::int64_t since_ms = 0;  // the first miss of the row
  bool told = false;
};

// Active rules whose last passes found no price, by id.
using UnreadRules = std::map<std::string, Unread, std::less<>>;

}  // namespace zavro::watcher::loop
