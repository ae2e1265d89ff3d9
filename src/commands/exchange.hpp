#pragma once
// Checks of a venue's stored credentials: the quick account verification,
// and the connection test that runs a fixed series of reads (and, on OKX
// demo, places and cancels a far-off limit order) and reports one line per
// step. Neither changes any state or raises notifications.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "broker/mod.hpp"
#include "platform/runtime.hpp"

namespace zavro::commands::exchange {

using platform::runtime::Task;
using zavro::broker::BrokerAdapter;

// Builds the venue's adapter from the item values read for its row (in the
// row's order) and the environment; throws with the constructor's message.
using ProbeConstructor =
    std::function<zavro::broker::AdapterPtr(const std::vector<std::string>& values, const std::string& environment)>;

struct KeyItem {
  std::string name;
  std::string missing_message;
};

enum class Sequence { Common, Okx, CryptoCom, Kalshi, KalshiPerps };

struct ProbeRow {
  std::string platform;
  std::vector<KeyItem> items;                   // read in order, all required
  std::optional<std::string> environment_item;  // "demo" when absent
  std::string pair;                             // the probe instrument
  Sequence sequence = Sequence::Common;
  ProbeConstructor make;                        // empty: no adapter for it in this build
};

// The venues the connection test knows, with their keychain items.
const std::vector<ProbeRow>& probe_rows();

// The common probe: balances, ticker, order book and open orders of `pair`.
// `adapter` must outlive the task.
Task<std::string> smoke_test(BrokerAdapter& adapter, std::string pair);
Task<std::string> okx_sequence(BrokerAdapter& adapter, std::string environment);
Task<std::string> cryptocom_sequence(BrokerAdapter& adapter);
Task<std::string> kalshi_sequence(BrokerAdapter& adapter, std::string environment);

// Reads the row's credentials, builds its adapter and runs its sequence.
Task<std::string> run_probe(ProbeRow row);

// "test_exchange_connection": the report, or a failure for unknown venues,
// missing credentials and constructor errors.
Task<std::string> test_exchange_connection(std::string platform);

// "verify_exchange_account": one balance read through the registry's adapter
// within 20 seconds; "Account verified (n balance[s])".
Task<std::string> verify_exchange_account(std::string platform,
                                          platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::commands::exchange
