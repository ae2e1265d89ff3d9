/*
 * Appends timestamped lines to a run's text file and renders a session's orders as CSV text. The
 * constructor fixes the path once; each later line is formatted first, then the file is opened,
 * appended to and closed, so no handle is held between calls and a failure is not reported to the
 * caller. The CSV side touches no file: it builds one string, sending text through a quoting
 * helper and numbers through a finite check.
 */
#include "portfolio/log.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "platform/json_reader.hpp"
#include "platform/json_write.hpp"

namespace zavro::portfolio::log {

namespace fs = std::filesystem;

fs::path home_dir() {
  if (const char* home = std::getenv("HOME")) return fs::path(home);
  if (const char* profile = std::getenv("USERPROFILE")) return fs::path(profile);
  return fs::path(".");
}

fs::path log_dir() { return home_dir() / "zavro" / "logs"; }

bool is_session_id(std::string_view id) {
  // The bounds include the three-character prefix: 4 means one digit, 23 means twenty. Testing the
  // size first also keeps substr(3) within the text.
  if (id.size() < 4 || id.size() > 23 || id.substr(0, 3) != "rb_") return false;
  for (char c : id.substr(3))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string line_text(std::int64_t unix_ms, std::string_view tag, std::string_view message) {
  // Integer division truncates toward zero, so a negative remainder takes one more second off: -1
  // ms gives 0 - 1 = -1, while 1500 ms gives 1.
  const std::time_t t = static_cast<std::time_t>(unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:02}:{:02}:{:02}  [{}]  {}\n", tm.tm_hour, tm.tm_min, tm.tm_sec, types::upper(tag), message);
}

SessionLog::SessionLog(std::string_view session_id) {
  const fs::path dir = log_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  file_ = dir / fmt::format("rebalance-{}.log", session_id);
}

void SessionLog::line(std::string_view tag, std::string_view message) const {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string text = line_text(now, tag, message);
  // One append of the whole line, so the lines of parallel accounts never mix.
  if (std::FILE* f = std::fopen(file_.c_str(), "ab")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

std::string SessionLog::path() const { return display(file_); }

std::string SessionLog::display(const fs::path& path) {
  std::string out;
  const std::string raw = path.string();
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t n = platform::json::utf8_sequence(raw, i);
    // A length of 0 marks a byte that starts no valid sequence. Stepping over just that byte lets
    // the next one be tried as a fresh start.
    if (n == 0) {
      out += "\uFFFD";
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

namespace {

std::string field(std::string_view text) {
  // Plain text goes out as it is; otherwise the field is wrapped and inner quotes are doubled, so
  // a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string number(double value) { return std::isfinite(value) ? platform::json::plain_number(value) : ""; }
std::string number(const std::optional<double>& value) { return value ? number(*value) : ""; }
std::string text(const std::optional<std::string>& value) { return value ? field(*value) : ""; }

}  // namespace

std::string session_csv(const types::RebalanceSession& session) {
  std::string out =
      "exchange,action,asset,asset_type,qty_ordered,qty_filled,limit_price,fill_price,notional_usd,fee_usd,"
      "status,submitted_at,filled_at,venue,order_ref\n";
  for (const auto& account : session.accounts) {
    for (const auto& o : account.orders) {
      // The arguments must stay in the order of the fifteen header names, since only position ties
      // a value to its column. An account without orders adds no row.
      out += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", field(account.platform), field(o.action),
                         field(o.symbol), field(o.asset_type), number(o.qty_ordered), number(o.qty_filled),
                         number(o.limit_price), number(o.fill_price), number(o.notional_usd), number(o.fee_usd),
                         field(o.status), text(o.submitted_at), text(o.filled_at), text(o.venue),
                         text(o.exchange_order_id));
    }
  }
  return out;
}

}  // namespace zavro::portfolio::log
