/*
 * Tracks which proposed actions the user has agreed to. One half is the state of a single turn:
 * confirmed and expired proposals that tool calls are checked against, new proposals, and the
 * reason the turn halted, guarded by the turn's mutex. The other half is one process-wide offer:
 * issue() stores proposals under a fresh id, and redeem() consumes them and sorts them into live
 * and expired.
 */
#include "ai/consent.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/crypto.hpp"
#include "platform/runtime.hpp"

namespace zavro::ai::consent {

using nlohmann::json;

namespace {

// A proposal can carry several keys; equality with one of them is enough, provided the tool is the
// same.
bool matches(const Proposal& p, const std::string& tool, const json& key) {
  return p.tool == tool && std::find(p.keys.begin(), p.keys.end(), key) != p.keys.end();
}

}  // namespace

TurnConsent::Taken TurnConsent::take(const std::string& tool, const json& key) {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(confirmed_.begin(), confirmed_.end(), [&](const Proposal& p) { return matches(p, tool, key); });
  if (found != confirmed_.end()) {
    // Removes the whole proposal, so one confirmation covers one call. With keys A and B, taking A
    // also uses up B. Expired entries stay, so a repeated late call still gets the expired answer.
    confirmed_.erase(found);
    return Taken::yes;
  }
  const bool late =
      std::any_of(expired_.begin(), expired_.end(), [&](const Proposal& p) { return matches(p, tool, key); });
  return late ? Taken::expired : Taken::no;
}

// A proposal with the same tool and the same keys in the same order counts as a duplicate; the
// first one is kept, even if other fields differ.
void TurnConsent::propose(Proposal proposal) {
  std::lock_guard lock(mutex_);
  const auto same = std::find_if(proposed_.begin(), proposed_.end(), [&](const Proposal& p) {
    return p.tool == proposal.tool && p.keys == proposal.keys;
  });
  if (same == proposed_.end()) proposed_.push_back(std::move(proposal));
}

std::vector<Proposal> TurnConsent::proposed() const {
  std::lock_guard lock(mutex_);
  std::vector<Proposal> out = proposed_;
  const bool attempted = std::any_of(out.begin(), out.end(), [](const Proposal& p) {
    return !p.drawn && p.effect == Effect::orders;
  });
  // Once an order was actually attempted, the drawn proposals are dropped from the returned copy;
  // proposed_ itself is unchanged.
  if (attempted) std::erase_if(out, [](const Proposal& p) { return p.drawn; });
  return out;
}

void TurnConsent::halt(Halt why) {
  std::lock_guard lock(mutex_);
  // The price warning says more than the plain request to confirm.
  if (halt_ != Halt::price_moved) halt_ = why;
}

Halt TurnConsent::halted() const {
  std::lock_guard lock(mutex_);
  return halt_;
}

std::string TurnConsent::halt_text() const {
  std::lock_guard lock(mutex_);
  // all_of is true for an empty list, hence the separate check. A mix of arming and other effects
  // gets the "place" question.
  const bool arming = !proposed_.empty() && std::all_of(proposed_.begin(), proposed_.end(),
                                                        [](const Proposal& p) { return p.effect == Effect::arms; });
  const std::string question = arming ? "Shall I arm it?" : "Shall I place it?";
  if (halt_ == Halt::price_moved)
    return "The market price may have moved since that order was shown, so nothing was placed. Please check it "
           "again below.\n\n" +
           question;
  return "Before anything is done, please check exactly what this will do below.\n\n" + question;
}

namespace {

struct Offer {
  std::string reply_id;
  std::vector<Proposal> proposals;
};

std::mutex offer_mutex;
std::optional<Offer> latest_offer;
std::atomic<platform::runtime::Clock*> test_clock{nullptr};

// Compares every byte, so the time taken says nothing about a guess.
bool same_id(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// The clock is borrowed, not owned, so it must outlive its use; nullptr brings back the steady
// clock.
void use_clock(platform::runtime::Clock* clock) { test_clock.store(clock); }

std::int64_t now_ms() {
  platform::runtime::Clock* clock = test_clock.load();
  const auto now = clock ? clock->monotonic() : std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

std::string issue(std::vector<Proposal> proposals) {
  std::string id = platform::crypto::hex_encode(platform::crypto::random_bytes(16));
  std::lock_guard lock(offer_mutex);
  // Overwrites the earlier offer, whose id can no longer be redeemed.
  latest_offer = Offer{id, std::move(proposals)};
  return id;
}

Confirmed redeem(const std::optional<std::string>& reply_id) {
  std::optional<Offer> offer;
  {
    std::lock_guard lock(offer_mutex);
    // The slot is emptied before the id is compared, so a missing or wrong id also uses up the
    // offer, and no offer is redeemed twice.
    offer.swap(latest_offer);
  }
  Confirmed out;
  if (!offer || !reply_id || !same_id(offer->reply_id, *reply_id)) return out;
  out.answered = true;
  const std::int64_t now = now_ms();
  // The limit is inclusive: with now at 5000, an expiry of 5000 is expired and 5001 is live. A
  // proposal without an expiry stays live.
  for (auto& p : offer->proposals) (p.expires_ms && *p.expires_ms <= now ? out.expired : out.live).push_back(std::move(p));
  return out;
}

}  // namespace zavro::ai::consent
