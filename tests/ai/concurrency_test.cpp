// Two turns at once on one provider, on four worker threads: each keeps its
// own conversation, tools and chart while their requests interleave.
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ai/claude.hpp"
#include "ai/turn_fixture.hpp"

namespace zavro::ai {
namespace {

using fakes::FakeAnthropic;
using nlohmann::json;
using namespace test;

// Which turn a request belongs to, from its first user message.
std::string turn_of(const json& body) { return body["messages"][0]["content"].get<std::string>(); }

TEST(ConcurrentTurns, TwoTurnsInterleaveAndKeepTheirOwnReplyAndChart) {
  zavro::test::TestApp app;
  fakes::FakeServer server;
  FakeAnthropic claude(server);
  EndpointOverride endpoint(Provider::Claude, server.base_url());
  RecordingTools tools;

  // Turn "A" is slow to get its tool call; "B" runs its whole turn meanwhile.
  claude.handle([](const fakes::ProviderCall& call) {
    const auto turn = turn_of(call.body);
    const bool first = call.body["messages"].size() == 1;
    if (!first) return FakeAnthropic::text("answer " + turn);
    auto reply = FakeAnthropic::tool_use({{"toolu_" + turn, "show_chart", {{"pair", turn == "A" ? "btcusd" : "ethusd"}}}});
    if (turn == "A") reply.delay = std::chrono::milliseconds(400);
    return reply;
  });

  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&io] { io.run(); });

  auto start = [&](std::string turn) {
    auto context = std::make_shared<ToolContext>(turn_context(app.app, Provider::Claude, FakeAnthropic::kDefaultKey));
    auto done = std::make_shared<std::promise<ChatResponse>>();
    auto future = done->get_future();
    boost::asio::co_spawn(
        io,
        [context, turn, &tools]() -> platform::runtime::Task<ChatResponse> {
          std::vector<Message> history;
          std::string prompt = "PROMPT";
          co_return co_await claude::chat_with(turn, std::move(history), *context, std::move(prompt), tools.toolbox);
        },
        [done, context](std::exception_ptr error, ChatResponse reply) {
          if (error)
            done->set_exception(error);
          else
            done->set_value(std::move(reply));
        });
    return future;
  };
  auto a = start("A");
  ASSERT_TRUE(server.wait_for_requests(1));
  auto b = start("B");
  const auto reply_a = a.get();
  const auto reply_b = b.get();
  guard.reset();
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(reply_a.text, "answer A");
  EXPECT_EQ(reply_b.text, "answer B");
  ASSERT_TRUE(reply_a.chart_data && reply_b.chart_data);
  EXPECT_EQ(reply_a.chart_data->pair, "btcusd");
  EXPECT_EQ(reply_b.chart_data->pair, "ethusd");

  std::vector<std::string> order;
  for (const auto& call : claude.received())
    order.push_back(turn_of(call.body) + std::to_string(call.body["messages"].size()));
  EXPECT_EQ(order, (std::vector<std::string>{"A1", "B1", "B3", "A3"}));
  // Each turn's conversation holds only its own tool round.
  for (const auto& call : claude.received())
    if (call.body["messages"].size() == 3) {
      EXPECT_EQ(call.body["messages"][1]["content"][0]["id"], "toolu_" + turn_of(call.body));
    }
}

}  // namespace
}  // namespace zavro::ai
