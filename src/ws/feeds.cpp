// The process's WebSocket feeds, one per venue, each created on first use
// and kept for the life of the process, like its connection task.
#include "ws/coinbase.hpp"
#include "ws/kraken.hpp"
#include "ws/okx.hpp"

namespace zavro::ws {

Feed& kraken::feed() {
  static auto* feed = new Feed(kraken::protocol());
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
