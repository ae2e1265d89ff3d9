#pragma once
// What the chart view keeps in the core: its open tabs ("charts.json"), the
// drawings of each pair (one file per pair in the folder "drawings") and the
// summary of what each chart shows, which the assistant reads. The core
// stores the page's JSON as it came and never interprets it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace zavro::commands::drawings {

// The key of a pair, which is also its drawings file's name: digits and
// small letters stay, capitals become small, every other character (each
// character outside ASCII counted once) becomes "_". BTC/USD and btc-usd
// give btc_usd. A key never holds a "." or a "/", so it names a file inside
// the folder whatever the page sends.
std::string sanitize(std::string_view pair);

// "charts.json" in the application data directory, which is created.
std::filesystem::path charts_path(const platform::AppHandle& app);
// The folder "drawings" in the application data directory, created.
std::filesystem::path drawings_dir(const platform::AppHandle& app);

// A missing file, or one that does not parse, reads as []; a file that is
// there but cannot be read fails with the reason.
nlohmann::json load_charts(const platform::AppHandle& app);
nlohmann::json load_drawings(const platform::AppHandle& app, const std::string& pair);
// Replace the file whole (pretty-printed), never leaving half a file.
void save_charts(const platform::AppHandle& app, const nlohmann::json& charts);
void save_drawings(const platform::AppHandle& app, const std::string& pair, const nlohmann::json& drawings);

// Keeps the snapshot under its pair's key and makes it the last one shown;
// "snapshot missing pair" unless its "pair" is a text.
void publish_chart_snapshot(const nlohmann::json& snapshot);
// The snapshot of that pair, or of the last published one without a pair.
std::optional<nlohmann::json> get_snapshot(const std::optional<std::string>& pair);
// The pair's drawings, [] on any failure at all.
nlohmann::json load_drawings_raw(const platform::AppHandle& app, const std::string& pair);

}  // namespace zavro::commands::drawings
