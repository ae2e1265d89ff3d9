/*
 * Turns a pair and a chart label into one request to the sFOX chart service and registers the
 * chart commands. fetch_ohlcv supplies the real endpoint and clock to fetch_ohlcv_from, which
 * works out the time range, builds a client and awaits the candles. The chart tabs, drawings and
 * snapshots are only registered here; their handlers live in the drawings namespace.
 */
#include "commands/chart.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "broker/sfox.hpp"
#include "commands/drawings.hpp"
#include "lib/command_table.hpp"

namespace zavro::commands::chart {

namespace {

// The service is public; no venue's credential or envelope applies. A body
// that is not JSON is the HTTP client's decoding failure, as for any reply
// read as JSON.
const zavro::broker::rest::Venue kChartService{.name = "sFOX chartdata",
                                        .timeout = std::chrono::seconds(15),
                                        .status_error = "{venue} {status}: {body}",
                                        .parse_error = "error decoding response body: {error}"};

}  // namespace

platform::runtime::Task<std::vector<zavro::broker::Candle>> fetch_ohlcv_from(zavro::broker::rest::Endpoint service,
                                                                      platform::runtime::Clock& clock,
                                                                      std::string pair, std::string timeframe) {
  const auto range = zavro::broker::sfox::chart_history_range(timeframe);
  const std::int64_t now_ms = clock.now_ms();
  if (now_ms < 0) throw std::runtime_error("the system clock reads a time before 1970");
  const std::int64_t end = now_ms / 1000;
  // Both ends are in seconds. With the clock at 1700000000500 ms and a span of seven days
  // (604800), the end is 1700000000 and the start 1699395200. A clock less than one span after
  // 1970 gives a start of 0, not a negative one.
  zavro::broker::sfox::ChartRequest request{zavro::broker::sfox::venue_pair(pair), range.period, std::max<std::int64_t>(end - range.span, 0),
                                     end};
  // A client of its own for this one request.
  const zavro::broker::rest::VenueClient client(kChartService, std::move(service), nullptr, zavro::broker::rest::no_envelope, clock);
  // Awaited here, not handed back as a task, because the client is a local of this frame and must
  // live until the fetch ends.
  co_return co_await zavro::broker::sfox::fetch_chart(client, std::move(request), zavro::broker::sfox::ChartRows::complete);
}

platform::runtime::Task<std::vector<zavro::broker::Candle>> fetch_ohlcv(std::string pair, std::string timeframe) {
  return fetch_ohlcv_from(zavro::broker::sfox::chart_endpoint(), platform::runtime::system_clock(), std::move(pair),
                          std::move(timeframe));
}

void register_commands(lib::CommandTable& table) {
  using lib::app_handle;
  using lib::arg;
  using nlohmann::json;

  // The only entry here whose handler returns a task; the others return their result directly and
  // are registered as sync.
  table.async("fetch_ohlcv", &fetch_ohlcv, arg<std::string>("pair"), arg<std::string>("timeframe"));
  table.sync("load_charts", &drawings::load_charts, app_handle);
  table.sync("save_charts", &drawings::save_charts, app_handle, arg<json>("charts"));
  table.sync("load_drawings", &drawings::load_drawings, app_handle, arg<std::string>("pair"));
  table.sync("save_drawings", &drawings::save_drawings, app_handle, arg<std::string>("pair"), arg<json>("drawings"));
  table.sync("publish_chart_snapshot", &drawings::publish_chart_snapshot, arg<json>("snapshot"));
}

}  // namespace zavro::commands::chart
