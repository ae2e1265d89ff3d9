// Frames whose values nest deeper than any reader of outside input allows:
// every feed that passes a venue's value on refuses them whole, without
// building, copying or writing the value, and takes one that nests exactly
// as deep as allowed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/frame_harness.hpp"
#include "platform/json.hpp"
#include "ws/cryptocom.hpp"
#include "ws/okx.hpp"
#include "ws/sfox.hpp"

namespace zavro::ws {
namespace {

using platform::json::kMaxDepth;

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct DeepCase {
  const char* name;
  FeedProtocol (*protocol)();
  // The frame, with "@" where the nested value goes.
  const char* frame;
  // Levels the value may have (the part of the frame it sits in counts too).
  int allowed;
};

FeedProtocol sfox_production() { return sfox::protocol("production"); }

const DeepCase kCases[] = {
    {"okx other channel", okx::protocol, R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[@]})", kMaxDepth},
    {"okx data before arg", okx::protocol, R"({"data":[@],"arg":{"channel":"trades","instId":"BTC-USDT"}})",
     kMaxDepth},
    {"sfox payload", sfox_production, R"({"recipient":"ticker.sfox.btcusd","payload":@})", kMaxDepth},
    {"sfox payload before recipient", sfox_production, R"({"payload":@,"recipient":"ticker.sfox.btcusd"})",
     kMaxDepth},
    {"sfox payload member", sfox_production, R"({"recipient":"ticker.sfox.btcusd","payload":{"trades":@}})",
     kMaxDepth - 1},
    {"crypto.com heartbeat id", cryptocom::protocol, R"({"id":@,"method":"public/heartbeat","code":0})", kMaxDepth},
};

// What the handler did with a frame: envelopes published or frames answered.
std::size_t outputs(const DeepCase& c, std::size_t levels) {
  fakes::FrameHarness feed(c.protocol());
  std::string frame = c.frame;
  frame.replace(frame.find('@'), 1, nested(levels));
  feed.frame(frame);
  for (const auto& envelope : feed.published) (void)nlohmann::ordered_json(envelope).dump();
  return feed.published.size() + feed.replies.size();
}

TEST(DeepFrames, ValuesNestedBeyondTheLimitFailTheirFrameWhole) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outputs(c, static_cast<std::size_t>(c.allowed)), 1u);
    EXPECT_EQ(outputs(c, static_cast<std::size_t>(c.allowed) + 1), 0u);
    // About 200 KB of brackets: deep enough to end the process on its stack
    // wherever the value would be built or copied level by level.
    EXPECT_EQ(outputs(c, 100'000), 0u);
  }
}

}  // namespace
}  // namespace zavro::ws
