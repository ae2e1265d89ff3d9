#pragma once
// What the page is sent between two frames. The page draws at most one state
// per frame, so within a frame interval a newer state of the same key (a
// pair's ticker or book on a venue) replaces the older one where it stands;
// everything else (trades, statuses, answers to calls) is kept, in order.
// One batch at a time is with the page: until the page has run it, what
// comes keeps coalescing here instead of piling up as stale batches behind a
// page that is busy (a long task of its own), so the page catches up in one
// step with only the latest states.
// Plain and clockless: the caller passes the time, schedules the flush it is
// told to, takes the batch when that flush runs, and says when it has handed
// the batch to the page and when the page has run it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zavro::platform::window {

class FrameCoalescer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFrame{16};

  explicit FrameCoalescer(std::chrono::milliseconds interval = kFrame) : interval_(interval) {}

  // Adds one script. A non-empty `state_key` makes it a state: it replaces
  // the queued script of the same key. `urgent` asks for a flush at once
  // (an answer to a call must not wait for the frame). Returns the delay
  // after which the caller must flush, when no flush already due by then is
  // scheduled and no batch is with the page.
  std::optional<Clock::duration> add(Clock::time_point now, std::string state_key, std::string script,
                                     bool urgent = false);

  // The queued scripts in order, emptied; the start of a new frame interval
  // when anything was queued. Nothing while a batch is with the page.
  std::vector<std::string> take(Clock::time_point now);

  // The batch just taken is with the page until delivered() is called.
  void sent() { in_page_ = true; }

  // The page has run the batch last sent. Returns the delay after which the
  // caller must flush what came meanwhile, if anything did.
  std::optional<Clock::duration> delivered(Clock::time_point now);

  std::size_t size() const { return scripts_.size(); }

 private:
  std::chrono::milliseconds interval_;
  std::vector<std::string> scripts_;
  std::unordered_map<std::string, std::size_t> slots_;  // state key -> index in scripts_
  std::optional<Clock::time_point> last_flush_;
  std::optional<Clock::time_point> scheduled_;  // the earliest flush asked for
  bool in_page_ = false;                         // a batch sent and not yet run by the page
  std::optional<Clock::time_point> owed_;        // the earliest flush held back meanwhile
};

// The state key of a "market-ws-message" envelope: its platform, channel and
// pair, for the channels whose message is the whole current state ("ticker",
// and "orderbook", which always carries the full top of the book); empty for
// the rest ("trade_executed" and any venue's own channel), which are events.
std::string market_state_key(std::string_view platform, std::string_view channel, std::string_view pair);

}  // namespace zavro::platform::window
