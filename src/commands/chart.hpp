#pragma once
// The chart's commands: candle history straight from the sFOX chart-data
// service, which needs no account, and the chart tabs, drawings and
// snapshots of commands/drawings.hpp.

#include <string>
#include <vector>

#include "broker/mod.hpp"
#include "broker/rest.hpp"
#include "platform/runtime.hpp"

namespace zavro::lib {
class CommandTable;
}

namespace zavro::commands::chart {

// The candles of `pair` over the chart range `timeframe` ("1D", "1W", "1M",
// "3M"; any other label is an hour over seven days), ending now, oldest
// first. Fails with "sFOX chartdata {status}: {body}" for a refused request
// and with the HTTP client's own text for every other failure.
platform::runtime::Task<std::vector<zavro::broker::Candle>> fetch_ohlcv(std::string pair, std::string timeframe);
// The same against a given service and clock.
platform::runtime::Task<std::vector<zavro::broker::Candle>> fetch_ohlcv_from(zavro::broker::rest::Endpoint service,
                                                                      platform::runtime::Clock& clock,
                                                                      std::string pair, std::string timeframe);

// "fetch_ohlcv" and the five chart and drawings commands.
void register_commands(lib::CommandTable& table);

}  // namespace zavro::commands::chart
