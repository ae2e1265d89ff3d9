// The process's WebSocket feeds, one per venue, each created on first use
// and kept for the life of the process, like its connection task.
#include "ws/coinbase.hpp"
#include "ws/cryptocom.hpp"
#include "ws/kraken.hpp"
#include "ws/okx.hpp"
#include "ws/sfox.hpp"

namespace zavro::ws {

Feed& kraken::feed() {
  static auto* feed = new Feed(kraken::protocol());
  return *feed;
}

// One feed per environment, each with its own counts, key and connection.
Feed& sfox::feed(std::string_view env) {
  static auto* production = new Feed(sfox::protocol("production"));
  static auto* staging = new Feed(sfox::protocol("staging"));
  return sfox::is_production(env) ? *production : *staging;
}

Feed& cryptocom::feed() {
  static auto* feed = new Feed(cryptocom::protocol());
  return *feed;
}

Feed& coinbase::feed() {
  static auto* feed = new Feed(coinbase::protocol());
  return *feed;
}

Feed& okx::feed() {
  static auto* feed = new Feed(okx::protocol());
  return *feed;
}

}  // namespace zavro::ws
