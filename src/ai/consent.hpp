#pragma once
// The user's consent to what the assistant does with their money. A reply
// that proposes orders, cancellations, a rebalance or the arming of a rule
// is issued an unguessable id and carries a card for each proposal, written
// here from the call itself rather than by the model; the page sends that
// id back only when the user presses YES under it, and only that next turn
// may carry out what the cards showed, each once. Text the model reads on
// the way (a news item, a venue's answer) can make it call a tool, but
// never supply the user's YES.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavro::platform::runtime {
class Clock;
}

namespace zavro::ai::consent {

// How long a proposal that trades at the market may be confirmed: after
// that the price it was shown at may have moved.
inline constexpr std::int64_t kMarketProposalMs = 120'000;

// What the user's YES to a proposal lets through, as the turn's own words
// put it: a halted turn asks "Shall I arm it?" only of rules to arm, and an
// order the turn attempted stands in for one only drawn on the chart.
enum class Effect : std::uint8_t {
  other,   // a cancellation, a rebalance
  orders,  // places orders on a venue
  arms,    // arms a stored rule
};

// What one acting tool call would do: the tool, the keys its proposal is
// pinned by (the order as the venue will receive it, the rule as stored,
// the template and accounts; any one key matches), the card the user is
// shown, and for market orders the moment it stops being confirmable.
struct Proposal {
  std::string tool;
  std::vector<nlohmann::json> keys;
  nlohmann::json card = nullptr;
  std::optional<std::int64_t> expires_ms{};  // on the consent clock's monotonic milliseconds
  // A limit order only drawn on the chart: it stands for the order when
  // the turn attempted no order itself, and is dropped otherwise (the
  // attempted call is what the venue would receive).
  bool drawn = false;
  Effect effect = Effect::other;
  bool operator==(const Proposal&) const = default;
};

// What a YES brings into its turn.
struct Confirmed {
  std::vector<Proposal> live;
  std::vector<Proposal> expired;  // market proposals confirmed too late
  bool answered = false;          // the YES named the latest reply
};

// Why a turn stops after its current round of tool calls, answered with
// the core's own text and cards instead of the model's.
enum class Halt : std::uint8_t {
  none,
  confirm,      // the YES agreed to words only: the call is shown as a card first
  price_moved,  // the YES came after a market proposal expired
};

// The consent of one turn: the proposals its user confirmed, each taken at
// most once, and the proposals the turn makes for its own reply. Shared by
// the turn's tool calls; every access locks.
class TurnConsent {
 public:
  explicit TurnConsent(std::vector<Proposal> confirmed = {}) : confirmed_(std::move(confirmed)) {}
  explicit TurnConsent(Confirmed confirmed)
      : confirmed_(std::move(confirmed.live)),
        expired_(std::move(confirmed.expired)),
        words_only_(confirmed.answered && confirmed_.empty() && expired_.empty()) {}

  enum class Taken : std::uint8_t { yes, no, expired };
  // yes, and the proposal used up, when the user confirmed one that `key`
  // matches for `tool`; expired when it matches one confirmed too late.
  Taken take(const std::string& tool, const nlohmann::json& key);
  // Records a proposal of this turn (once).
  void propose(Proposal proposal);
  // The turn's proposals, the drawn orders left out when it attempted one.
  std::vector<Proposal> proposed() const;
  // True when the turn's YES agreed to a reply that proposed nothing (the
  // model asked in words): an acting call then ends the turn with its card.
  bool words_only() const { return words_only_; }
  void halt(Halt why);
  Halt halted() const;
  // The text of a halted turn's reply, ending with the question the page
  // answers with YES/CANCEL.
  std::string halt_text() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Proposal> confirmed_;
  std::vector<Proposal> expired_;
  std::vector<Proposal> proposed_;
  bool words_only_ = false;
  Halt halt_ = Halt::none;
};

// Remembers the reply just given with what it proposed, in place of any
// earlier one, and answers its new id (128 random bits, hex). Ids live in
// this process only: a reply of an earlier run can never be confirmed.
std::string issue(std::vector<Proposal> proposals);
// Every turn ends the latest reply's offer. When `reply_id` names it, its
// proposals are the turn's to carry out (those past their time apart);
// otherwise (no id, an older reply, a used or unknown id) nothing is.
Confirmed redeem(const std::optional<std::string>& reply_id);

// The clock proposals are timed by: the system's, or a test's.
void use_clock(platform::runtime::Clock* clock);
std::int64_t now_ms();

}  // namespace zavro::ai::consent
