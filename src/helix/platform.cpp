/*
 * Converts venue identifiers to and from their texts by reading the venue table, and lists the
 * identifiers in order.
 */
#include "helix/platform.hpp"

#include "helix/venue_table.hpp"

namespace zavro::helix::platform {

namespace {

constexpr std::array<PlatformId, kPlatformCount> make_all() {
  std::array<PlatformId, kPlatformCount> all{};
  // The cast relies on the enumerators running from 0 without gaps, so index 2 gives Coinbase.
  for (std::size_t i = 0; i < kPlatformCount; ++i) all[i] = static_cast<PlatformId>(i);
  return all;
}

}  // namespace

const std::array<PlatformId, kPlatformCount> kAllPlatforms = make_all();

std::string_view as_str(PlatformId id) { return venue_table::row(id).text; }

std::optional<PlatformId> from_str(std::string_view text) {
  for (const auto& venue : venue_table::kVenues) {
    if (venue.text == text) return venue.id;
  }
  return std::nullopt;
}

}  // namespace zavro::helix::platform
