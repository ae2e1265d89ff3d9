#include "platform/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "platform/lane.hpp"
#include "platform/log.hpp"
#include "platform/task_group.hpp"

namespace zavro::platform::runtime {
namespace asio = boost::asio;

namespace {

struct Shared {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
};

// Never destroyed: detached workers may still be inside run() while static
// destructors execute at exit.
Shared& shared() {
  static Shared* instance = new Shared();
  return *instance;
}

void run_worker(asio::io_context& ctx) {
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (const std::exception& e) {
      platform::log::line("runtime", fmt::format("worker handler failed: {}", e.what()));
    } catch (...) {
      platform::log::line("runtime", "worker handler failed: unknown error");
    }
  }
}

}  // namespace

asio::io_context& io() { return shared().ctx; }

void start(unsigned threads) {
  static std::once_flag once;
  std::call_once(once, [threads] {
    unsigned count = threads;
    if (count == 0) count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < count; ++i) {
      std::thread([] { run_worker(io()); }).detach();
    }
  });
}

void spawn(std::string component, Task<void> task) {
  spawn_on(io(), std::move(component), std::move(task));
}

void spawn_on(asio::io_context& ctx, std::string component, Task<void> task) {
  asio::co_spawn(ctx, std::move(task), [component = std::move(component)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      platform::log::line(component, fmt::format("task failed: {}", ex.what()));
    } catch (...) {
      platform::log::line(component, "task failed: unknown error");
    }
  });
}

// --- blocking work ----------------------------------------------------------
//
// The awaiting coroutine's completion handler is parked in a BlockingWait
// that two parties race to complete: the pool thread when the call ends, and
// the coroutine's cancellation slot. Whoever takes the handler first posts it
// to the coroutine's executor; the other finds nothing.

namespace {

using boost::system::error_code;

constexpr int kBlockingThreads = 4;

// Started on first use and never destroyed: a call may still wait on the
// keychain when the program exits.
asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(kBlockingThreads);
  return *pool;
}

std::atomic<std::size_t> g_blocking_in_flight{0};

// Marks an io_context as a lane's and names the lane's blocking pool.
struct LanePool : asio::execution_context::service {
  using key_type = LanePool;
  static inline asio::execution_context::id id;
  explicit LanePool(asio::execution_context& owner, asio::thread_pool* pool = nullptr) : service(owner), pool(pool) {}
  void shutdown() override {}
  asio::thread_pool* pool;
};

// The pool that serves blocking calls awaited on `executor`: its lane's
// when it runs on one, the shared one otherwise.
asio::thread_pool& pool_for(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context_as<asio::execution_context&>);
  if (asio::has_service<LanePool>(context)) {
    if (auto* pool = asio::use_service<LanePool>(context).pool) return *pool;
  }
  return blocking_pool();
}

// A completion handler erased by hand, as the fake clock's sleepers are.
struct Resumer {
  virtual ~Resumer() = default;
  // Posts the handler, with `ec`, to its own executor.
  virtual void resume(error_code ec) = 0;
};

template <typename Handler>
struct ResumerOf final : Resumer {
  ResumerOf(Handler h, const asio::any_io_executor& fallback)
      : handler(std::move(h)),
        // Keeps run() of the caller's io_context going while the call runs.
        work(asio::prefer(asio::get_associated_executor(handler, fallback),
                          asio::execution::outstanding_work.tracked)) {}
  // The work guard travels with the handler and ends on the caller's own
  // thread: released here, on a pool thread, it could outlive an io_context
  // whose run() ended the moment the handler ran.
  void resume(error_code ec) override {
    auto target = asio::prefer(work, asio::execution::outstanding_work.untracked);
    asio::post(target, [handler = std::move(handler), ec, guard = std::move(work)]() mutable {
      std::move(handler)(ec);
    });
  }
  Handler handler;
  asio::any_io_executor work;
};

struct BlockingWait {
  std::mutex mutex;
  std::unique_ptr<Resumer> resumer;

  void complete(error_code ec) {
    std::unique_ptr<Resumer> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(resumer);
    }
    if (taken) taken->resume(ec);
  }
};

}  // namespace

namespace detail {

Task<void> await_blocking(std::shared_ptr<BlockingCall> call) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  // A named initiation: g++ 12 destroys a temporary with captures inside a
  // co_await expression twice.
  auto start = [call = std::move(call), executor](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto wait = std::make_shared<BlockingWait>();
    wait->resumer = std::make_unique<ResumerOf<decltype(handler)>>(std::move(handler), executor);
    // Before the call can end: a slot assigned after completion could
    // replace the handler of the caller's next operation.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<BlockingWait>(wait)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto w = weak.lock()) w->complete(asio::error::operation_aborted);
      });
    }
    g_blocking_in_flight.fetch_add(1, std::memory_order_acq_rel);
    asio::post(pool_for(executor), [call = std::move(call), wait = std::move(wait)] {
      call->run();
      wait->complete({});
      // After the post above, so that a driver that sees zero finds the
      // caller's continuation already queued.
      g_blocking_in_flight.fetch_sub(1, std::memory_order_acq_rel);
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(std::move(start),
                                                                                 asio::use_awaitable);
}

}  // namespace detail

std::size_t blocking_in_flight() { return g_blocking_in_flight.load(std::memory_order_acquire); }

// --- lanes -----------------------------------------------------------------

namespace {

struct Lane {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
  asio::thread_pool pool;
  explicit Lane(unsigned blocking_threads) : pool(std::max(1u, blocking_threads)) {
    asio::make_service<LanePool>(ctx, &pool);
  }
};

}  // namespace

asio::io_context& lane(std::string_view name, unsigned threads, unsigned blocking_threads) {
  static std::mutex mutex;
  // Never destroyed, as the shared runtime: workers may still run at exit.
  static auto* lanes = new std::vector<std::pair<std::string, Lane*>>;
  std::lock_guard lock(mutex);
  for (const auto& [known, lane] : *lanes)
    if (known == name) return lane->ctx;
  auto* made = new Lane(blocking_threads);
  lanes->emplace_back(std::string(name), made);
  for (unsigned i = 0; i < std::max(1u, threads); ++i) std::thread([made] { run_worker(made->ctx); }).detach();
  return made->ctx;
}

// --- running tasks side by side ---------------------------------------------

// The group runs on a strand of its own and forwards the caller's
// cancellation to every task; a task's exception is dropped, as each one
// reports its own outcome.
Task<void> run_all(std::vector<Task<void>> tasks) {
  if (tasks.empty()) co_return;
  std::vector<Task<std::monostate>> ending;
  ending.reserve(tasks.size());
  for (auto& task : tasks) ending.push_back(detail::valued(std::move(task)));
  co_await settle_all(std::move(ending));
}

// --- the real clock ---------------------------------------------------------

namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::now();
  }
  Task<void> sleep(std::chrono::milliseconds duration) override {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// --- the fake clock ---------------------------------------------------------
//
// A sleeper is a suspended coroutine's completion handler parked here with a
// work guard on its executor. advance() may run on any thread, so it never
// touches the coroutine itself: it posts the handler back to the sleeper's
// own executor.

namespace {

// The suspended coroutine's completion handler, erased by hand: asio 1.81's
// any_completion_handler takes itself for copyable and recurses when copied.
struct Sleeper {
  virtual ~Sleeper() = default;
  // Resumes the sleeper on its own executor; operation_aborted when cancelled.
  virtual void wake(boost::system::error_code ec = {}) = 0;
  std::chrono::milliseconds wake_at{0};  // fake time since the clock's start
  std::uint64_t order = 0;               // ties wake in the order they slept
};

template <typename Handler>
struct ParkedHandler final : Sleeper {
  ParkedHandler(Handler h, asio::any_io_executor fallback)
      : handler(std::move(h)),
        // Keeps run() of the sleeper's io_context going while it waits.
        work(asio::prefer(asio::get_associated_executor(handler, fallback),
                          asio::execution::outstanding_work.tracked)) {}
  void wake(boost::system::error_code ec) override { asio::post(work, asio::append(std::move(handler), ec)); }
  Handler handler;
  asio::any_io_executor work;
};

using SleeperPtr = std::unique_ptr<Sleeper>;

}  // namespace

struct FakeClock::State {
  std::mutex mutex;
  std::int64_t start_ms = 0;
  std::chrono::milliseconds elapsed{0};
  std::uint64_t next_order = 0;
  std::vector<SleeperPtr> sleepers;
};

FakeClock::FakeClock(std::int64_t start_ms) : state_(std::make_shared<State>()) {
  state_->start_ms = start_ms;
}

// Pending sleeps are abandoned, as an io_context abandons its timers; asio
// unwinds the suspended coroutines on their own executors.
FakeClock::~FakeClock() {
  std::vector<SleeperPtr> abandoned;
  {
    std::lock_guard lock(state_->mutex);
    abandoned.swap(state_->sleepers);
  }
}

std::int64_t FakeClock::now_ms() const {
  std::lock_guard lock(state_->mutex);
  return state_->start_ms + state_->elapsed.count();
}

std::chrono::steady_clock::time_point FakeClock::monotonic() const {
  std::lock_guard lock(state_->mutex);
  return std::chrono::steady_clock::time_point{} + state_->elapsed;
}

Task<void> FakeClock::sleep(std::chrono::milliseconds duration) {
  std::shared_ptr<State> state = state_;
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  // A named initiation: g++ 12 destroys a temporary with captures inside a
  // co_await expression twice.
  auto park = [state, executor, duration](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    SleeperPtr sleeper =
        std::make_unique<ParkedHandler<decltype(handler)>>(std::move(handler), executor);
    std::unique_lock lock(state->mutex);
    sleeper->wake_at = state->elapsed + duration;
    sleeper->order = state->next_order++;
    if (duration.count() <= 0) {
      lock.unlock();
      sleeper->wake();
      return;
    }
    // Assigned before advance() can see the sleeper: a slot assigned after
    // the wake could replace the handler of the sleeper's next operation.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<State>(state), order = sleeper->order](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        auto s = weak.lock();
        if (!s) return;
        SleeperPtr cancelled;
        {
          std::lock_guard guard(s->mutex);
          auto it = std::find_if(s->sleepers.begin(), s->sleepers.end(),
                                 [order](const SleeperPtr& p) { return p->order == order; });
          if (it == s->sleepers.end()) return;  // already woken or abandoned
          cancelled = std::move(*it);
          s->sleepers.erase(it);
        }
        cancelled->wake(asio::error::operation_aborted);
      });
    }
    state->sleepers.push_back(std::move(sleeper));
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      std::move(park), asio::use_awaitable);
}

void FakeClock::advance(std::chrono::milliseconds duration) {
  std::vector<SleeperPtr> due;
  {
    std::lock_guard lock(state_->mutex);
    if (duration.count() > 0) state_->elapsed += duration;
    auto& all = state_->sleepers;
    auto split = std::stable_partition(all.begin(), all.end(), [&](const SleeperPtr& s) {
      return s->wake_at > state_->elapsed;
    });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(all.end()));
    all.erase(split, all.end());
  }
  std::sort(due.begin(), due.end(), [](const SleeperPtr& a, const SleeperPtr& b) {
    return a->wake_at != b->wake_at ? a->wake_at < b->wake_at : a->order < b->order;
  });
  for (auto& sleeper : due) sleeper->wake();
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

}  // namespace zavro::platform::runtime
