#include "lib/setup.hpp"

#include "bridge/mod.hpp"

#include "cloud/device.hpp"
#include "cloud/exec_ws.hpp"
#include "commands/pause.hpp"
#include "platform/runtime.hpp"
#include "sync/writer.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/event.hpp"
#include "watcher/indicator.hpp"
#include "watcher/pnl.hpp"
#include "watcher/price.hpp"
#include "watcher/schedule.hpp"
#include "watcher/settings.hpp"
#include "watcher/spread.hpp"
#include "watcher/store.hpp"
#include "web3/session.hpp"
#include "web3/tx.hpp"

namespace zavro::lib {

// Strictly in this order; each step starts when the previous one returned.
// Only the first two steps may end start-up (by throwing).
void setup(const platform::AppHandle& app) {
  // 1. Move the legacy plaintext key file into the keychain (logs its own problems).
  vault::keychain_backend::init(app);

  // 2. Open the rule store.
  watcher::store::init(app);

  // 3. Restore the trading-pause flag before any task can read it.
  commands::pause::restore_pause_state(app);

  // 4. Restore the wallet session.
  web3::session::init();
  // 5. Load the tracked wallet transactions.
  web3::tx::init(app);

  // 6. Start, in this order, on the shared runtime: the price, indicator, schedule,
  //    spread and perpetual profit-and-loss rule loops (with the rule watchers), then
  //    the wallet-session tick and the pending-transaction poller, and the event rule
  //    loop last.
  platform::runtime::spawn("watcher", watcher::price::run(app));
  platform::runtime::spawn("watcher", watcher::indicator::run(app));
  platform::runtime::spawn("watcher", watcher::schedule::run(app));
  platform::runtime::spawn("watcher", watcher::spread::run(app));
  platform::runtime::spawn("watcher", watcher::pnl::run(app));
  platform::runtime::spawn("wallet", web3::session::run(app));
  platform::runtime::spawn("wallet", web3::tx::run(app));
  platform::runtime::spawn("watcher", watcher::event::run(app));

  // 7. The settings, read once after those tasks started.
  const auto settings = watcher::settings::load(app);

  // 8. When settings.mobile_enabled: the companion bridge, then the one-off
  //    cloud::device_address(app, settings.mobile_port) task.
  if (settings.mobile_enabled) {
    bridge::start(app, settings.mobile_port);
    platform::runtime::spawn("cloud", cloud::device_address(app, settings.mobile_port));
  }
  // 9. Start, whatever the settings say: the heartbeat, the snapshot writer and the
  //    execute relay.
  platform::runtime::spawn("cloud", cloud::heartbeat(app));
  platform::runtime::spawn("cloud", sync::writer::run(app));
  platform::runtime::spawn("cloud", cloud::exec_ws::run(app));
}

}  // namespace zavro::lib
