// The venues the registry can build, one line each. A venue adds its line
// when its adapter exists:
//
//   table.add(PlatformId::Okx, {.build_keyless = okx_keyless, .construct = okx_from_items});
//
// `construct` gets the values of the venue's keychain items in the order of
// its row in helix/venue_table.hpp (absent optional items hold the row's
// fallback), so neither the registry nor the connection test keeps its own
// list of a venue's items. `build` is set only where reading differs from
// that row (coinbase: the OAuth token set when "coinbase_oauth" exists,
// else construct). `build_keyless` (centralised exchanges) builds the
// adapter that serves public market data without keys.
#include "helix/registry.hpp"

#include "broker/okx.hpp"

namespace zavro::helix::registry {

void register_venues(VenueTable& table) {
  using broker::okx::OkxAdapter;
  table.add(PlatformId::Okx,
            {.build = nullptr, .build_keyless = OkxAdapter::keyless, .construct = OkxAdapter::from_items});
}

}  // namespace zavro::helix::registry
