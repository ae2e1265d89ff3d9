#pragma once
// The plain-text log of one rebalance run ("rebalance-{id}.log" under
// home/zavro/logs) and the CSV of a run's orders. A log never stops a run:
// a line that cannot be written is dropped.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "portfolio/types.hpp"

namespace zavro::portfolio::log {

// HOME, else USERPROFILE, else "."; a variable set to "" counts as set.
std::filesystem::path home_dir();
// home/zavro/logs.
std::filesystem::path log_dir();

// True for the ids the rebalancer makes: "rb_" and 1 to 20 digits. Paths are
// built only from such ids, so a page cannot steer a read or a write
// elsewhere.
bool is_session_id(std::string_view id);

// "09:05:00  [KRAKEN]  message\n": local time of day, the tag upper-cased.
std::string line_text(std::int64_t unix_ms, std::string_view tag, std::string_view message);

class SessionLog {
 public:
  // Creates the log folder (errors ignored).
  explicit SessionLog(std::string_view session_id);
  // Appends one whole line in one write.
  void line(std::string_view tag, std::string_view message) const;
  // The file's path; bytes that are not UTF-8 shown as U+FFFD.
  std::string path() const;
  const std::filesystem::path& file() const { return file_; }
  // A path as text, bytes that are not UTF-8 shown as U+FFFD.
  static std::string display(const std::filesystem::path& path);

 private:
  std::filesystem::path file_;
};

// The CSV of the session's orders, header first. A field holding a comma, a
// double quote or a line break is quoted (RFC 4180); numbers are plain
// decimals; a number that is not finite is an empty field.
std::string session_csv(const types::RebalanceSession& session);

}  // namespace zavro::portfolio::log
