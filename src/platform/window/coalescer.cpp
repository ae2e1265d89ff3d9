/*
 * Queues scripts for the page and works out when the next batch is due. add() replaces or appends,
 * take() empties the queue, and delivered() releases the flush held back while a batch was with
 * the page.
 */
#include "platform/window/coalescer.hpp"

namespace zavro::platform::window {

std::optional<FrameCoalescer::Clock::duration> FrameCoalescer::add(Clock::time_point now, std::string state_key,
                                                                   std::string script, bool urgent) {
  if (!state_key.empty()) {
    auto [slot, fresh] = slots_.try_emplace(std::move(state_key), scripts_.size());
    if (fresh) {
      scripts_.push_back(std::move(script));
    } else {
      // The newer state takes the older one's place, so the order of the other scripts stands.
      scripts_[slot->second] = std::move(script);
    }
  } else {
    scripts_.push_back(std::move(script));
  }
  Clock::time_point due = now;
  // With a 16 ms interval and a last flush at 100, a script added at 105 is due at 116, a delay of
  // 11.
  if (!urgent && last_flush_ && now < *last_flush_ + interval_) due = *last_flush_ + interval_;
  if (in_page_) {
    if (!owed_ || due < *owed_) owed_ = due;
    return std::nullopt;
  }
  if (scheduled_ && *scheduled_ <= due) return std::nullopt;
  scheduled_ = due;
  return due - now;
}

std::vector<std::string> FrameCoalescer::take(Clock::time_point now) {
  std::vector<std::string> out;
  // A flush scheduled before the batch went out: delivered() asks anew.
  if (in_page_) return out;
  scheduled_.reset();
  if (scripts_.empty()) return out;
  out.swap(scripts_);
  // The slots are indexes into the list just swapped out, so they must go with it.
  slots_.clear();
  last_flush_ = now;
  return out;
}

std::optional<FrameCoalescer::Clock::duration> FrameCoalescer::delivered(Clock::time_point now) {
  in_page_ = false;
  const auto owed = owed_;
  owed_.reset();
  if (!owed || scripts_.empty()) return std::nullopt;
  // A time that passed while the page was busy becomes now, giving a zero delay, not a negative
  // one.
  const Clock::time_point due = *owed > now ? *owed : now;
  if (scheduled_ && *scheduled_ <= due) return std::nullopt;
  scheduled_ = due;
  return due - now;
}

std::string market_state_key(std::string_view platform, std::string_view channel, std::string_view pair) {
  if (channel != "ticker" && channel != "orderbook") return {};
  std::string key;
  key.reserve(platform.size() + channel.size() + pair.size() + 2);
  // The newline keeps the parts apart, so "a" with "bc" and "ab" with "c" give different keys.
  key.append(platform).push_back('\n');
  key.append(channel).push_back('\n');
  key.append(pair);
  return key;
}

}  // namespace zavro::platform::window
