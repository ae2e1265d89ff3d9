// One HttpClient shared by many coroutines on several worker threads, as the
// app's commands share a JSON-RPC client: requests run side by side over the
// pooled keep-alive connections, and some are cancelled while in flight from
// another thread, as a time limit racing a request does.

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "fakes/fake_server.hpp"
#include "platform/http.hpp"
#include "platform/task_group.hpp"

namespace zavro::platform::http {
namespace {

namespace asio = boost::asio;

struct Tally {
  std::atomic<int> answered{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> wrong{0};
};

// Gives the worker threads `turns` chances to run something else first.
asio::awaitable<void> yield_turns(int turns) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < turns; ++i) co_await asio::post(ex, asio::use_awaitable);
}

asio::awaitable<bool> one_request(HttpClient& client, std::string url, std::string expected, Tally& tally) {
  auto response = co_await client.post_json(url, expected);
  if (response.body == expected)
    ++tally.answered;
  else
    ++tally.wrong;
  co_return true;
}

// A request raced by a yielder: whichever ends first cancels the other, so
// the request is cancelled at varying points of its exchange. It runs on the
// strand of its batch, so the race's own group is launched there.
asio::awaitable<bool> raced_request(HttpClient& client, std::string url, std::string expected, int turns,
                                    Tally& tally) {
  auto ex = co_await asio::this_coro::executor;
  auto request = asio::co_spawn(ex, one_request(client, url, expected, tally), asio::deferred);
  auto yielder = asio::co_spawn(ex, yield_turns(turns), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(request), std::move(yielder));
  auto wait = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, request_error, answered, yield_error] = co_await std::move(wait);
  (void)answered;
  if (order[0] == 1 && request_error) ++tally.cancelled;
  (void)yield_error;
  co_return true;
}

// A worker's batch: plain requests side by side, as route quotes run, and a
// raced one among them.
asio::awaitable<void> batch(HttpClient& client, std::string url, int worker, int rounds, Tally& tally) {
  for (int round = 0; round < rounds; ++round) {
    std::vector<asio::awaitable<bool>> requests;
    for (int k = 0; k < 4; ++k) {
      std::string body = "{\"worker\":" + std::to_string(worker) + ",\"round\":" + std::to_string(round) +
                         ",\"k\":" + std::to_string(k) + "}";
      if (k == 3)
        requests.push_back(raced_request(client, url, body, (round + worker) % 7, tally));
      else
        requests.push_back(one_request(client, url, body, tally));
    }
    auto settled = co_await runtime::settle_all(std::move(requests));
    for (const auto& error : settled.errors)
      if (error) ++tally.wrong;
  }
}

TEST(HttpClientConcurrency, ManyRequestsOnSeveralWorkersSomeCancelledInFlight) {
  fakes::FakeServer node;
  node.on("POST", "/rpc", [](const fakes::Request& r) { return fakes::Reply::text(r.body); });
  ClientOptions options;
  options.timeout = std::chrono::seconds(10);
  HttpClient client(options);
  const std::string url = node.base_url() + "/rpc";

  constexpr int kWorkers = 12;
  constexpr int kRounds = 40;
  Tally tally;
  asio::io_context ctx;
  std::atomic<int> done{0};
  for (int w = 0; w < kWorkers; ++w)
    asio::co_spawn(ctx, batch(client, url, w, kRounds, tally), [&](std::exception_ptr e) {
      if (e) ++tally.wrong;
      ++done;
    });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();

  EXPECT_EQ(done.load(), kWorkers);
  EXPECT_EQ(tally.wrong.load(), 0);
  // Every plain request was answered with its own body; each raced one was
  // either answered or cancelled.
  EXPECT_EQ(tally.answered.load() + tally.cancelled.load(), kWorkers * kRounds * 4);
  EXPECT_GE(tally.answered.load(), kWorkers * kRounds * 3);
}

}  // namespace
}  // namespace zavro::platform::http
