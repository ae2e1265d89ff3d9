// The JSON forms of the wallet plan, its legs and a leg's reported outcome,
// read strictly and written in declared order like every rebalancing record.

#include "commands/wallet_rebalance/wallet_rebalance.hpp"
#include "portfolio/types_records.hpp"

namespace zavro::watcher::json_rules {

using zavro::commands::wallet_rebalance::LegUpdate;
using zavro::commands::wallet_rebalance::WalletPlan;
using zavro::portfolio::wallet::Leg;

// Token decimals.
template <>
struct Value<std::uint8_t> {
  // The bound of 255 is passed to the reader before the cast, so the narrowing to eight bits can't
  // drop any digits of an accepted number.
  static std::uint8_t read(Source& s) { return static_cast<std::uint8_t>(s.read_unsigned(255, "u8")); }
  static void write(Sink& k, std::uint8_t v) { k.unsigned_integer(v); }
};

// This specialization stands above the one for WalletPlan, whose legs are read and written through
// it; C++ wants a specialization declared before the first use that would instantiate it.
template <>
struct Record<Leg> {
  static const RecordDef<Leg>& def() {
    using R = Leg;
    // The two address fields are optional, and an empty one is written as null, so both keys
    // appear in the written leg whether or not they hold a value.
    constexpr auto null = WhenAbsent::write_null;
    static const RecordDef<R> d{
        "Leg",
        {required("from_symbol", &R::from_symbol), required("from_token", &R::from_token),
         optional("from_address", &R::from_address, null), required("from_decimals", &R::from_decimals),
         required("to_symbol", &R::to_symbol), required("to_token", &R::to_token),
         optional("to_address", &R::to_address, null), required("amount_in", &R::amount_in),
         required("full_balance", &R::full_balance), required("usd", &R::usd)}};
    return d;
  }
};

template <>
struct Record<WalletPlan> {
  static const RecordDef<WalletPlan>& def() {
    using R = WalletPlan;
    constexpr auto null = WhenAbsent::write_null;
    // Built once on the first call and kept for the life of the program, so the returned reference
    // stays valid and concurrent first calls are synchronized by the language.
    static const RecordDef<R> d{
        "WalletPlan",
        {required("chain_id", &R::chain_id), required("chain_name", &R::chain_name),
         required("native_symbol", &R::native_symbol), required("gas_reserve", &R::gas_reserve),
         required("reserve_held", &R::reserve_held), optional("reserve_held_usd", &R::reserve_held_usd, null),
         required("min_leg_usd", &R::min_leg_usd), required("plan", &R::plan), required("legs", &R::legs),
         required("skipped", &R::skipped)}};
    return d;
  }
};

template <>
struct Record<LegUpdate> {
  // Only the status is required, and its text isn't checked here: wallet_rebalance_record refuses
  // words it doesn't know.
  static const RecordDef<LegUpdate>& def() {
    using R = LegUpdate;
    static const RecordDef<R> d{
        "LegUpdate",
        {required("status", &R::status), optional("venue", &R::venue), optional("order_ref", &R::order_ref),
         optional("tx_url", &R::tx_url), optional("amount_out", &R::amount_out), optional("gas_usd", &R::gas_usd),
         optional("error", &R::error)}};
    return d;
  }
};

}  // namespace zavro::watcher::json_rules

namespace zavro::commands::wallet_rebalance {

namespace jr = zavro::watcher::json_rules;

namespace {
// One template serves both to_json functions; T selects the Value writer, which finds its fields
// through the Record definitions above.
template <class T>
nlohmann::ordered_json ordered_record(const T& value) {
  return jr::write_ordered_value_with([&](jr::Sink& k) { jr::Value<T>::write(k, value); });
}
}  // namespace

void to_json(nlohmann::ordered_json& out, const WalletPlan& value) { out = ordered_record(value); }
void to_json(nlohmann::ordered_json& out, const Leg& value) { out = ordered_record(value); }
// The JSON is taken by value and moved into the reader, so a caller that still needs its document
// passes a copy.
WalletPlan read_plan(nlohmann::json value) { return jr::read_value<WalletPlan>(std::move(value)); }
Leg read_leg(nlohmann::json value) { return jr::read_value<Leg>(std::move(value)); }
LegUpdate read_leg_update(nlohmann::json value) { return jr::read_value<LegUpdate>(std::move(value)); }

}  // namespace zavro::commands::wallet_rebalance
