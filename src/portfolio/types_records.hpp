/*
 * Maps each rebalancing record to JSON through a table that pairs a key with a member pointer and
 * a field class: required, defaulted or optional. The reader and the writer share that table, so
 * one entry settles both directions. Records that hold other records, such as a session with its
 * accounts and their orders, rely on the tables of the inner types. ExecStrategy is an enum with
 * no fields, so it has a hand-written reader and writer, specialized before the session table that
 * uses it.
 */
#pragma once
// The field tables of the rebalancing records: key order, field class and
// how an absent optional value is written. Included by the units that read
// or write these records, or records that hold them.

#include "portfolio/types.hpp"
#include "watcher/json_rules.hpp"

namespace zavro::watcher::json_rules {

using namespace zavro::portfolio::types;

// Stored and sent as the lower-case text; any other text is refused, so a
// session file edited by hand to "Limit" does not read. The one-key form
// {"limit": null} reads as well; it is never written.
template <>
struct Value<ExecStrategy> {
  // Anything that is not an object must be a string and goes straight to variant. For {"limit":
  // null} the key is taken first, then its null, then the check that no second key follows; each
  // step consumes input, so the order matters. The code counts on fail not returning, as *key is
  // read right after the test for a missing key.
  static ExecStrategy read(Source& s) {
    if (!s.at_object()) return variant(s, s.read_string());
    constexpr const char* kOneKey = "expected an object with one key, `market` or `limit`";
    s.begin_record("ExecStrategy");
    const auto key = s.next_key();
    if (!key) s.fail(kOneKey);
    const std::string text(*key);
    if (!s.take_null()) s.fail("expected null as the value of `" + text + "`");
    if (s.next_key()) s.fail(kOneKey);
    return variant(s, text);
  }
  // Matching is exact and unknown text is an error, unlike strategy_from_opt, which ignores case
  // and turns unknown text into Market. Both input forms end here, so a new strategy needs its
  // name added in this one place for reading.
  static ExecStrategy variant(Source& s, const std::string& text) {
    if (text == "limit") return ExecStrategy::Limit;
    if (text != "market") s.fail("unknown variant `" + text + "`, expected `market` or `limit`");
    return ExecStrategy::Market;
  }
  // The words come from strategy_text and must stay the ones variant accepts, or a saved session
  // could not be read back.
  static void write(Sink& k, ExecStrategy v) { k.string(strategy_text(v)); }
};

template <>
struct Record<TemplateAsset> {
  static const RecordDef<TemplateAsset>& def() {
    using R = TemplateAsset;
    // The table is a function-local static: it is built on the first call, with initialization
    // that is thread-safe by the language, and later calls return the same object. The other
    // tables below work the same way.
    static const RecordDef<R> d{"TemplateAsset",
                                {required("symbol", &R::symbol), required("target_weight", &R::target_weight),
                                 defaulted("asset_type", &R::asset_type)}};
    return d;
  }
};

template <>
struct Record<AllocationTemplate> {
  static const RecordDef<AllocationTemplate>& def() {
    using R = AllocationTemplate;
    // The key strings are the stored format. A member can be renamed freely, but changing its key
    // makes existing templates unreadable when the field is required.
    static const RecordDef<R> d{"AllocationTemplate",
                                {required("id", &R::id), required("name", &R::name), required("assets", &R::assets),
                                 defaulted("created_at", &R::created_at), defaulted("updated_at", &R::updated_at)}};
    return d;
  }
};

template <>
struct Record<DriftRow> {
  static const RecordDef<DriftRow>& def() {
    using R = DriftRow;
    // Each key of a row is required, so a new member added here as required would refuse rows
    // written before it existed.
    static const RecordDef<R> d{
        "DriftRow",
        {required("symbol", &R::symbol), required("asset_type", &R::asset_type),
         required("target_weight", &R::target_weight), required("current_weight", &R::current_weight),
         required("current_qty", &R::current_qty), required("price", &R::price),
         required("current_usd", &R::current_usd), required("target_usd", &R::target_usd),
         required("delta_usd", &R::delta_usd), required("drift", &R::drift), required("unlisted", &R::unlisted)}};
    return d;
  }
};

template <>
struct Record<PlannedOrder> {
  static const RecordDef<PlannedOrder>& def() {
    using R = PlannedOrder;
    // Entries follow the member order of the struct, because the order of this list is the order
    // of the keys in the output. Insert a new field at the same place in both.
    static const RecordDef<R> d{
        "PlannedOrder",
        {required("action", &R::action), required("symbol", &R::symbol), required("asset_type", &R::asset_type),
         required("qty", &R::qty), required("notional_usd", &R::notional_usd), required("price", &R::price),
         required("est_fee_usd", &R::est_fee_usd), required("drift_before", &R::drift_before),
         required("drift_after", &R::drift_after), required("unlisted", &R::unlisted)}};
    return d;
  }
};

template <>
struct Record<SkippedOrder> {
  static const RecordDef<SkippedOrder>& def() {
    using R = SkippedOrder;
    static const RecordDef<R> d{"SkippedOrder",
                                {required("action", &R::action), required("symbol", &R::symbol),
                                 required("notional_usd", &R::notional_usd), required("reason", &R::reason)}};
    return d;
  }
};

template <>
struct Record<AccountPlan> {
  static const RecordDef<AccountPlan>& def() {
    using R = AccountPlan;
    // The field "error" names no WhenAbsent choice and so takes the default of optional, unlike
    // the fields of OrderRecord that ask for null explicitly.
    static const RecordDef<R> d{
        "AccountPlan",
        {required("platform", &R::platform), required("portfolio_value_usd", &R::portfolio_value_usd),
         required("snapshot_at", &R::snapshot_at), required("rows", &R::rows), required("orders", &R::orders),
         required("skipped", &R::skipped), required("has_unlisted", &R::has_unlisted),
         required("est_total_fees_usd", &R::est_total_fees_usd), required("max_abs_drift", &R::max_abs_drift),
         optional("error", &R::error)}};
    return d;
  }
};

template <>
struct Record<AllocationActual> {
  static const RecordDef<AllocationActual>& def() {
    using R = AllocationActual;
    static const RecordDef<R> d{"AllocationActual",
                                {required("symbol", &R::symbol), required("target_weight", &R::target_weight),
                                 required("actual_weight", &R::actual_weight),
                                 required("residual_drift", &R::residual_drift)}};
    return d;
  }
};

template <>
struct Record<OrderRecord> {
  static const RecordDef<OrderRecord>& def() {
    using R = OrderRecord;
    // Two treatments of absent values meet in this record. The six fields from fill_price to
    // filled_at are written as null when empty, so their keys are present even for an order that
    // was never sent. The last four, error to failure_kind, pass no choice and follow the default
    // of optional. Moving a field between the groups changes the stored form.
    constexpr auto null = WhenAbsent::write_null;
    static const RecordDef<R> d{
        "OrderRecord",
        {required("action", &R::action), required("symbol", &R::symbol), required("asset_type", &R::asset_type),
         required("qty_ordered", &R::qty_ordered), required("notional_usd", &R::notional_usd),
         required("limit_price", &R::limit_price), optional("fill_price", &R::fill_price, null),
         optional("qty_filled", &R::qty_filled, null), optional("fee_usd", &R::fee_usd, null),
         optional("exchange_order_id", &R::exchange_order_id, null),
         optional("submitted_at", &R::submitted_at, null), optional("filled_at", &R::filled_at, null),
         required("status", &R::status), required("retries", &R::retries), defaulted("scaled", &R::scaled),
         optional("error", &R::error), optional("venue", &R::venue), optional("tx_url", &R::tx_url),
         optional("failure_kind", &R::failure_kind)}};
    return d;
  }
};

template <>
struct Record<AccountResult> {
  static const RecordDef<AccountResult>& def() {
    using R = AccountResult;
    // The two allocation lists differ in class: initial_allocations is defaulted while
    // final_allocations is required, so only the second must be present in every stored result.
    static const RecordDef<R> d{
        "AccountResult",
        {required("platform", &R::platform), required("portfolio_value_usd", &R::portfolio_value_usd),
         required("snapshot_at", &R::snapshot_at), required("orders", &R::orders),
         defaulted("initial_allocations", &R::initial_allocations),
         required("final_allocations", &R::final_allocations), required("total_fees_usd", &R::total_fees_usd),
         required("status", &R::status), required("retry_count", &R::retry_count),
         required("max_residual_drift", &R::max_residual_drift)}};
    return d;
  }
};

template <>
struct Record<RebalanceSession> {
  static const RecordDef<RebalanceSession>& def() {
    using R = RebalanceSession;
    constexpr auto null = WhenAbsent::write_null;
    // A session in progress has no completed_at, and the key is then written as null; log_path is
    // treated alike. The strategy is defaulted, and its member initializer is Market.
    static const RecordDef<R> d{
        "RebalanceSession",
        {required("id", &R::id), required("template_id", &R::template_id),
         required("template_name", &R::template_name), required("started_at", &R::started_at),
         optional("completed_at", &R::completed_at, null), required("status", &R::status),
         required("dry_run", &R::dry_run), defaulted("strategy", &R::strategy),
         optional("log_path", &R::log_path, null), required("accounts", &R::accounts)}};
    return d;
  }
};

}  // namespace zavro::watcher::json_rules
