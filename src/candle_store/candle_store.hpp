#pragma once
// The candles fetched from venues, one series per (time frame, venue, pair),
// held in memory and mirrored in "candles/{name}.json" under the application
// data directory. No operation fails: an unreadable file is an empty series,
// and a failed write only costs the copy on disk.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::candle_store {

// Time (Unix seconds, the candle's start), open, high, low, close.
using Candle = std::array<double, 5>;

// At most this many candles are kept per series.
inline constexpr std::size_t kMaxCandles = 10000;

// Merges `candles` into the series: a candle replaces a cached one of the
// same whole-second time; candles with a time that is not a positive finite
// number, or with a price that is not finite, are skipped. Writes the file
// on the series' first record in this run, when older history arrived, or
// when 60 s have passed since the last write (on `clock`'s monotonic time).
void record(const platform::AppHandle& app, std::string_view timeframe, std::string_view platform,
            std::string_view pair, const std::vector<Candle>& candles,
            platform::runtime::Clock& clock = platform::runtime::system_clock());

// The newest `n` cached candles, oldest first.
std::vector<Candle> latest(const platform::AppHandle& app, std::string_view timeframe,
                           std::string_view platform, std::string_view pair, std::size_t n);

// The contiguous run of cached candles ending at the newest one before
// `before` (Unix seconds), at most `limit` long (at least one), without a gap
// wider than twice the series' step; nothing when the cache cannot serve it.
std::optional<std::vector<Candle>> page_before(const platform::AppHandle& app, std::string_view timeframe,
                                               std::string_view platform, std::string_view pair,
                                               std::int64_t before, std::size_t limit);

// "{timeframe}__{platform}__{pair}.json" with capitals of the time frame
// written as "U" and the lower-case letter, then every character other than
// an ASCII letter, digit or "-" replaced by one "_".
std::string file_name(std::string_view timeframe, std::string_view platform, std::string_view pair);

// "candles" under the application data directory; nothing when the shell
// gave no data directory.
std::optional<std::filesystem::path> dir(const platform::AppHandle& app);

}  // namespace zavro::candle_store
