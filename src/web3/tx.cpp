/*
 * Keeps the wallet's transaction list in memory behind one mutex, mirrors it to a JSON store and
 * polls the chains for receipts. `init` replaces the list with what the store holds, `track` puts
 * a new pending record in front, and `poll_once` settles pending ones. Each change copies the
 * list, the unreadable entries and a generation number under `g_mutex`, then releases it before
 * any file or network work. The copies go through `persist_snapshot`, which uses the generation to
 * discard a snapshot overtaken by a newer one. Events are emitted after the save has been
 * attempted, and a failed save does not hold them back.
 */
#include "web3/tx.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/json_reader.hpp"
#include "platform/log.hpp"
#include "platform/settings_store.hpp"
#include "watcher/notify.hpp"
#include "watcher/settings.hpp"
#include "web3/chains.hpp"
#include "web3/clock.hpp"
#include "web3/evm_address.hpp"
#include "web3/rpc.hpp"
#include "platform/text.hpp"

namespace zavro::web3::tx {

namespace {

using nlohmann::json;
namespace pj = platform::json;

// In seconds, so two hours; the test is a strict "greater than", so a transaction aged exactly
// 7200 is still pending.
constexpr std::int64_t kDropAfter = 7200;
constexpr auto kPollEvery = std::chrono::seconds(4);

struct Txs {
  std::vector<TrackedTx> list;
  // Stored entries that did not read, written back as they were.
  std::vector<json> unreadable;
  std::uint64_t generation = 0;  // bumped by every change of `list`
};

// Held just long enough to read or change `g_txs`, never across a `co_await` or a file write.
// Where both mutexes are needed, as in `reset`, this one is taken first; keep that order.
std::mutex g_mutex;
Txs g_txs;  // TXS, guarded by g_mutex

// Saves run one at a time and never write an older snapshot over a newer one.
std::mutex g_persist_mutex;
// Generation of the last snapshot handed to `write_store`, whether or not that write succeeded.
std::uint64_t g_persisted_generation = 0;

std::filesystem::path store_path(const platform::AppHandle& app) { return app.data_dir() / std::string(kStoreFile); }

std::string explorer_link(std::uint64_t chain_id, std::string_view hash) {
  const auto* chain = chain_by_id(chain_id);
  return chain ? fmt::format("{}/tx/{}", chain->explorer, hash) : std::string();
}

// Inverse of `status_text`. An unknown word throws, which makes `init` set the whole entry aside
// as unreadable instead of guessing a status.
TxStatus status_from(const std::string& text) {
  if (text == "pending") return TxStatus::pending;
  if (text == "confirmed") return TxStatus::confirmed;
  if (text == "failed") return TxStatus::failed;
  if (text == "dropped") return TxStatus::dropped;
  throw pj::ReadError(fmt::format("unknown variant `{}`, expected one of `pending`, `confirmed`, `failed`, `dropped`", text));
}

// A stored entry as it may be used: a well-formed hash, and a link that is
// the chain's explorer page of that hash (the file could have been edited).
TrackedTx read_stored(const json& value) {
  TrackedTx tx = read_json(value, std::type_identity<TrackedTx>{});
  if (!is_tx_hash_text(tx.hash)) throw pj::ReadError(fmt::format("invalid transaction hash `{}`", tx.hash));
  tx.hash = platform::text::to_lower(tx.hash);
  const auto link = explorer_link(tx.chain_id, tx.hash);
  // The stored link is lowered before the comparison, because the hash inside `link` is already
  // lower case. For a chain outside the table `link` is empty, so whatever address was stored is
  // cleared.
  if (platform::text::to_lower(tx.explorer_url) != link) tx.explorer_url = link;
  return tx;
}

// Unreadable entries go after the readable ones, so they lose their original position but survive
// each rewrite of the list.
json to_array(const std::vector<TrackedTx>& txs, const std::vector<json>& unreadable) {
  json out = json::array();
  for (const auto& tx : txs) out.push_back(json(nlohmann::ordered_json(tx)));
  for (const auto& raw : unreadable) out.push_back(raw);
  return out;
}

// No failure to open or save leaves this function: a transaction already sent stays tracked in
// memory even when the disk refuses it.
void write_store(const platform::AppHandle& app, const std::vector<TrackedTx>& txs,
                 const std::vector<json>& unreadable) {
  std::shared_ptr<platform::SettingsStore> store;
  try {
    store = platform::SettingsStore::open(store_path(app));
  } catch (const std::exception&) {
    return;
  }
  json value;
  try {
    value = to_array(txs, unreadable);
  } catch (const std::exception&) {
    value = nullptr;
  }
  store->set("txs", std::move(value));
  try {
    store->save();
  } catch (const std::exception& e) {
    platform::log::line("wallet", fmt::format("persist txs failed: {}", e.what()));
  }
}

void persist_snapshot(const platform::AppHandle& app, const std::vector<TrackedTx>& txs,
                      const std::vector<json>& unreadable, std::uint64_t generation) {
  std::lock_guard lock(g_persist_mutex);
  // If generation 8 was written first, a late 7 is skipped. An equal generation passes, which
  // `persist` depends on because it reuses the current number without raising it.
  if (generation < g_persisted_generation) return;
  // Recorded before the write, so a failed save is not repeated for this snapshot; the next change
  // writes the full list again.
  g_persisted_generation = generation;
  write_store(app, txs, unreadable);
}

// Keeps a copy of a store file that cannot be read before anything replaces it.
void keep_unreadable_file(const platform::AppHandle& app, const std::string& reason) {
  const auto path = store_path(app);
  try {
    const auto text = platform::fs::read_file_if_exists(path);
    if (!text) return;
    auto aside = path;
    // The seconds in the name keep copies from different starts apart, and mode 0600 limits the
    // copy to its owner.
    aside += fmt::format(".unreadable-{}", now_seconds());
    platform::fs::write_file_atomic(aside, *text, 0600);
    platform::log::line("wallet", fmt::format("{} {}; a copy was kept as {}", std::string(kStoreFile), reason, aside.filename().string()));
  } catch (const std::exception& e) {
    platform::log::line("wallet", fmt::format("{} {} and could not be copied aside: {}", std::string(kStoreFile), reason, e.what()));
  }
}

// Names its target by hash, not by pointer or index, since the list can shift while `poll_once`
// waits for the network.
struct Update {
  std::string hash;
  TxStatus status;
};

struct SwapNote {
  const char* title;
  const char* kind;
};

// A pending swap has no note, so the caller notifies on final states alone.
std::optional<SwapNote> swap_note(TxStatus status) {
  switch (status) {
    case TxStatus::confirmed: return SwapNote{"Swap confirmed", "order"};
    case TxStatus::failed: return SwapNote{"Swap failed on-chain", "error"};
    case TxStatus::dropped: return SwapNote{"Swap not mined", "error"};
    default: return std::nullopt;
  }
}

}  // namespace

std::string_view status_text(TxStatus status) {
  switch (status) {
    case TxStatus::pending: return "pending";
    case TxStatus::confirmed: return "confirmed";
    case TxStatus::failed: return "failed";
    case TxStatus::dropped: return "dropped";
  }
  return "pending";
}

// The keys written here are the ones `read_json` demands; renaming one on a single side would turn
// stored entries into unreadable ones at the next start.
void to_json(nlohmann::ordered_json& j, const TrackedTx& tx) {
  j = nlohmann::ordered_json::object();
  j["hash"] = tx.hash;
  j["chain_id"] = tx.chain_id;
  j["kind"] = tx.kind;
  j["summary"] = tx.summary;
  j["status"] = std::string(status_text(tx.status));
  j["submitted_at"] = tx.submitted_at;
  j["updated_at"] = tx.updated_at;
  j["explorer_url"] = tx.explorer_url;
}

TrackedTx read_json(const json& j, std::type_identity<TrackedTx>) {
  pj::expect_object(j, "TrackedTx");
  TrackedTx tx;
  std::string status;
  pj::field(j, "hash", tx.hash);
  pj::field(j, "chain_id", tx.chain_id);
  pj::field(j, "kind", tx.kind);
  pj::field(j, "summary", tx.summary);
  pj::field(j, "status", status);
  tx.status = status_from(status);
  pj::field(j, "submitted_at", tx.submitted_at);
  pj::field(j, "updated_at", tx.updated_at);
  pj::field(j, "explorer_url", tx.explorer_url);
  return tx;
}

// Builds the new state without the lock and swaps it in at the end. A missing file gives an empty
// list, while an unparsable file or a "txs" value that is no array also gives an empty list but is
// copied aside first. One bad entry costs just itself.
void init(const platform::AppHandle& app) {
  Txs loaded;
  std::optional<json> stored;
  bool store_unreadable = false;
  try {
    // An unreadable file opens as an empty store: tell that apart from a new one.
    if (const auto raw = platform::fs::read_file_if_exists(store_path(app))) {
      // With exceptions switched off the parser returns a discarded value for broken text, which
      // the next line tests together with valid JSON that is not an object.
      const json parsed = json::parse(*raw, nullptr, false);
      store_unreadable = parsed.is_discarded() || !parsed.is_object();
    }
    if (!store_unreadable) stored = platform::SettingsStore::open(store_path(app))->get("txs");
  } catch (const std::exception&) {
    store_unreadable = true;
  }
  if (store_unreadable) {
    keep_unreadable_file(app, "could not be read");
  } else if (stored && !stored->is_array()) {
    keep_unreadable_file(app, "holds no list under \"txs\"");
  } else if (stored) {
    for (std::size_t i = 0; i < stored->size(); ++i) {
      const json& entry = (*stored)[i];
      try {
        loaded.list.push_back(read_stored(entry));
      } catch (const std::exception& e) {
        platform::log::line("wallet", fmt::format("tracked transaction {} in {} skipped: {}", i, std::string(kStoreFile), e.what()));
        loaded.unreadable.push_back(entry);
      }
    }
  }
  std::lock_guard lock(g_mutex);
  // Continues the running count instead of starting over, so later snapshots still rank above
  // those already persisted.
  loaded.generation = g_txs.generation + 1;
  g_txs = std::move(loaded);
}

std::vector<TrackedTx> list() {
  std::lock_guard lock(g_mutex);
  return g_txs.list;
}

TrackedTx track(const platform::AppHandle& app, std::string_view hash, std::uint64_t chain_id, std::string kind,
                std::string summary) {
  // The hash goes into a chain request and a link the interface opens.
  if (!is_tx_hash_text(hash)) throw std::invalid_argument("Invalid transaction hash");
  const auto now = now_seconds();
  TrackedTx record{platform::text::to_lower(hash), chain_id, std::move(kind), std::move(summary), TxStatus::pending, now, now,
                   explorer_link(chain_id, hash)};
  std::vector<TrackedTx> snapshot;
  std::vector<json> unreadable;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(g_mutex);
    auto& l = g_txs.list;
    // A hash appears once: tracking it again replaces the older record and moves it to the front
    // as pending.
    std::erase_if(l, [&](const TrackedTx& t) { return t.hash == record.hash; });
    l.insert(l.begin(), record);
    // With 200 records held, a new hash makes 201 and the one at the back falls off, even if it is
    // still pending and would have been polled.
    if (l.size() > kMaxTracked) l.resize(kMaxTracked);
    snapshot = l;
    unreadable = g_txs.unreadable;
    generation = ++g_txs.generation;
  }
  persist_snapshot(app, snapshot, unreadable, generation);
  app.emit(std::string(kUpdatedEvent), nlohmann::ordered_json(record));
  return record;
}

// Writes the caller's list, not `g_txs.list`, and leaves memory unchanged; just the unreadable
// entries and the generation come from the shared state.
void persist(const platform::AppHandle& app, const std::vector<TrackedTx>& txs) {
  std::vector<json> unreadable;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(g_mutex);
    unreadable = g_txs.unreadable;
    generation = g_txs.generation;
  }
  persist_snapshot(app, txs, unreadable, generation);
}

// Works on copies of the pending records so that the lock is free during the requests. Results are
// gathered as updates and applied in one locked step at the end.
platform::runtime::Task<void> poll_once(platform::AppHandle app) {
  std::vector<TrackedTx> pending;
  {
    std::lock_guard lock(g_mutex);
    for (const auto& t : g_txs.list) {
      if (t.status == TxStatus::pending) pending.push_back(t);
    }
  }
  if (pending.empty()) co_return;

  const auto settings = watcher::settings::load(app);
  const auto now = now_seconds();
  std::vector<Update> updates;
  for (const auto& p : pending) {
    const auto* chain = chain_by_id(p.chain_id);
    // Such a record is never asked about, so it stays pending and does not age into dropped.
    if (!chain || !is_tx_hash_text(p.hash)) continue;
    auto rpc = rpc::Rpc::for_chain(*chain, settings.web3_rpc_overrides);
    json receipt;
    // Built apart: GCC 12 cannot keep an initializer list alive across
    // co_await (docs/coroutines.md).
    json params = json::array();
    params.push_back(p.hash);
    try {
      receipt = co_await rpc.request("eth_getTransactionReceipt", std::move(params));
    } catch (const std::exception&) {
      continue;  // asked again next pass
    }
    if (receipt.is_null()) {
      // Age counts only when the node answered that it has no receipt; a failed request never
      // drops anything. Submitted at 1000, a transaction is kept at 8200 and dropped at 8201.
      if (now - p.submitted_at > kDropAfter) updates.push_back({p.hash, TxStatus::dropped});
      continue;
    }
    // Anything but the exact string "0x1", including a receipt without a status, is recorded as
    // failed.
    const bool success = receipt.is_object() && receipt.contains("status") && receipt["status"] == "0x1";
    updates.push_back({p.hash, success ? TxStatus::confirmed : TxStatus::failed});
  }
  if (updates.empty()) co_return;

  std::vector<TrackedTx> changed;
  std::vector<TrackedTx> snapshot;
  std::vector<json> unreadable;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(g_mutex);
    for (const auto& u : updates) {
      auto it = std::find_if(g_txs.list.begin(), g_txs.list.end(), [&](const TrackedTx& t) { return t.hash == u.hash; });
      // The record may have been pushed off the list by `track` while the requests were running.
      if (it == g_txs.list.end()) continue;
      it->status = u.status;
      it->updated_at = now;
      changed.push_back(*it);
    }
    snapshot = g_txs.list;
    unreadable = g_txs.unreadable;
    generation = ++g_txs.generation;
  }
  // Off the shared workers: the store is written whole, with fsync.
  auto save = [app, snapshot = std::move(snapshot), unreadable = std::move(unreadable), generation] {
    persist_snapshot(app, snapshot, unreadable, generation);
  };
  co_await platform::runtime::run_blocking(std::move(save));
  for (const auto& tx : changed) {
    app.emit(std::string(kUpdatedEvent), nlohmann::ordered_json(tx));
    if (tx.kind != "swap") continue;
    if (auto note = swap_note(tx.status)) watcher::notify::emit_rich(app, note->title, tx.summary, note->kind);
  }
}

// An exception from a pass is logged and the loop goes on. The sleep stands outside the `try`, so
// an exception from it ends the task.
platform::runtime::Task<void> run(platform::AppHandle app) {
  for (;;) {
    try {
      co_await poll_once(app);
    } catch (const std::exception& e) {
      platform::log::line("wallet", fmt::format("transaction poll failed: {}", e.what()));
    }
    co_await clock().sleep(kPollEvery);
  }
}

namespace txs {
void reset() {
  std::lock_guard lock(g_mutex);
  g_txs = Txs{};
  std::lock_guard persist_lock(g_persist_mutex);
  // Has to fall back together with the list's generation; otherwise new snapshots numbered from 1
  // would look older than the last one written and be skipped.
  g_persisted_generation = 0;
}
}  // namespace txs

}  // namespace zavro::web3::tx
