#include "platform/window/coalescer.hpp"

namespace zavro::platform::window {

std::optional<FrameCoalescer::Clock::duration> FrameCoalescer::add(Clock::time_point now, std::string_view state_key,
                                                                   std::string script, bool urgent) {
  if (!state_key.empty()) {
    auto [slot, fresh] = slots_.try_emplace(std::string(state_key), scripts_.size());
    if (fresh) {
      scripts_.push_back(std::move(script));
    } else {
      scripts_[slot->second] = std::move(script);
    }
  } else {
    scripts_.push_back(std::move(script));
  }
  Clock::time_point due = now;
  if (!urgent && last_flush_ && now < *last_flush_ + interval_) due = *last_flush_ + interval_;
  if (scheduled_ && *scheduled_ <= due) return std::nullopt;
  scheduled_ = due;
  return due - now;
}

std::vector<std::string> FrameCoalescer::take(Clock::time_point now) {
  scheduled_.reset();
  std::vector<std::string> out;
  if (scripts_.empty()) return out;
  out.swap(scripts_);
  slots_.clear();
  last_flush_ = now;
  return out;
}

std::string market_state_key(std::string_view platform, std::string_view channel, std::string_view pair) {
  if (channel != "ticker" && channel != "orderbook") return {};
  std::string key;
  key.reserve(platform.size() + channel.size() + pair.size() + 2);
  key.append(platform).push_back('\n');
  key.append(channel).push_back('\n');
  key.append(pair);
  return key;
}

}  // namespace zavro::platform::window
