// The process's WebSocket feeds, one per venue, each created on first use
// and kept for the life of the process, like its connection task.
#include "ws/kraken.hpp"

namespace zavro::ws {

Feed& kraken::feed() {
  static auto* feed = new Feed(kraken::protocol());
  return *feed;
}

}  // namespace zavro::ws
