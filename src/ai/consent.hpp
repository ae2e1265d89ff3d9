#pragma once
// The user's consent to what the assistant does with their money. A reply
// that proposes orders, cancellations, a rebalance or the arming of a rule
// is issued an unguessable id; the page sends that id back only when the
// user presses YES under it, and only that next turn may carry out what the
// reply proposed, each proposal once. Text the model reads on the way (a
// news item, a venue's answer) can make it call a tool, but never supply
// the user's YES.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavro::ai::consent {

// What one acting tool call would do: the tool and the arguments that say
// what moves (venue, side, pair, quantity, price, order id, rule id,
// template). A proposal may be pinned by several equivalent keys (a
// template by its name or its id); any one of them matches.
struct Proposal {
  std::string tool;
  std::vector<nlohmann::json> keys;
  bool operator==(const Proposal&) const = default;
};

// The consent of one turn: the proposals its user confirmed, each taken at
// most once, and the proposals the turn makes for its own reply. Shared by
// the turn's tool calls; every access locks.
class TurnConsent {
 public:
  explicit TurnConsent(std::vector<Proposal> confirmed = {}) : confirmed_(std::move(confirmed)) {}
  // True, and the proposal used up, when the user confirmed one that `key`
  // matches for `tool`.
  bool take(const std::string& tool, const nlohmann::json& key);
  // Records a proposal of this turn (once).
  void propose(Proposal proposal);
  std::vector<Proposal> proposed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Proposal> confirmed_;
  std::vector<Proposal> proposed_;
};

// Remembers the reply just given with what it proposed, in place of any
// earlier one, and answers its new id (128 random bits, hex). Ids live in
// this process only: a reply of an earlier run can never be confirmed.
std::string issue(std::vector<Proposal> proposals);
// Every turn ends the latest reply's offer. When `reply_id` names it, its
// proposals are the turn's to carry out; otherwise (no id, an older reply,
// a used or unknown id) nothing is.
std::vector<Proposal> redeem(const std::optional<std::string>& reply_id);

}  // namespace zavro::ai::consent
