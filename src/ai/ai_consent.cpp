#include "ai/consent.hpp"

#include <algorithm>

#include "platform/crypto.hpp"

namespace zavro::ai::consent {

using nlohmann::json;

bool TurnConsent::take(const std::string& tool, const json& key) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(confirmed_.begin(), confirmed_.end(), [&](const Proposal& p) {
    return p.tool == tool && std::find(p.keys.begin(), p.keys.end(), key) != p.keys.end();
  });
  if (found == confirmed_.end()) return false;
  confirmed_.erase(found);
  return true;
}

void TurnConsent::propose(Proposal proposal) {
  std::lock_guard lock(mutex_);
  if (std::find(proposed_.begin(), proposed_.end(), proposal) == proposed_.end())
    proposed_.push_back(std::move(proposal));
}

std::vector<Proposal> TurnConsent::proposed() const {
  std::lock_guard lock(mutex_);
  return proposed_;
}

namespace {

struct Offer {
  std::string reply_id;
  std::vector<Proposal> proposals;
};

std::mutex offer_mutex;
std::optional<Offer> latest_offer;

// Compares every byte, so the time taken says nothing about a guess.
bool same_id(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string issue(std::vector<Proposal> proposals) {
  std::string id = platform::crypto::hex_encode(platform::crypto::random_bytes(16));
  std::lock_guard lock(offer_mutex);
  latest_offer = Offer{id, std::move(proposals)};
  return id;
}

std::vector<Proposal> redeem(const std::optional<std::string>& reply_id) {
  std::optional<Offer> offer;
  {
    std::lock_guard lock(offer_mutex);
    offer.swap(latest_offer);
  }
  if (!offer || !reply_id || !same_id(offer->reply_id, *reply_id)) return {};
  return std::move(offer->proposals);
}

}  // namespace zavro::ai::consent
