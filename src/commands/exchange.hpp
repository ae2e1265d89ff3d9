#pragma once
// Checks of a venue's stored credentials: the quick account verification,
// and the connection test that runs a fixed series of reads (and, on OKX
// demo, places and cancels a far-off limit order) and reports one line per
// step. Neither changes any state or raises notifications.

#include <string>
#include <string_view>

#include "broker/mod.hpp"
#include "helix/venue_table.hpp"
#include "platform/runtime.hpp"

namespace zavro::commands::exchange {

using platform::runtime::Task;
using zavro::broker::BrokerAdapter;

// The connection test's venues are the rows of helix/venue_table.hpp with a
// probe; the first whose text equals `platform` exactly, or none.
const helix::venue_table::VenueRow* probe_row(std::string_view platform);

// The common probe: balances, ticker, order book and open orders of `pair`.
// `adapter` must outlive the task.
Task<std::string> smoke_test(BrokerAdapter& adapter, std::string pair);
Task<std::string> okx_sequence(BrokerAdapter& adapter, std::string environment);
Task<std::string> cryptocom_sequence(BrokerAdapter& adapter);
Task<std::string> kalshi_sequence(BrokerAdapter& adapter, std::string environment);

// Reads the row's credentials in the row's order (the first absent required
// item answers the row's text, a read error its own), then builds its adapter
// from the registry's constructor for the venue and runs its sequence.
Task<std::string> run_probe(helix::venue_table::VenueRow row);

// "test_exchange_connection": the report, or a failure for venues without a
// probe ("test not implemented for: {}", no key read), missing credentials,
// a venue without an adapter in this build and constructor errors.
Task<std::string> test_exchange_connection(std::string platform);

// "verify_exchange_account": one balance read through the registry's adapter
// within 20 seconds; "Account verified (n balance[s])".
Task<std::string> verify_exchange_account(std::string platform,
                                          platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::commands::exchange
