#pragma once
// What the assistant's client tests share: a headless app, a turn context
// with a provider pointed at its loopback fake, and a small toolbox that
// records the calls it runs (show_chart stores a chart as the real tool
// does), so the loops are tested apart from the catalogue.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "ai/endpoint.hpp"
#include "ai/loop.hpp"
#include "fakes/fake_providers.hpp"
#include "fakes/test_app.hpp"
#include "platform/block_on.hpp"

namespace zavro::ai::test {

using nlohmann::json;

// Points a provider at a loopback base URL for the test's lifetime.
class EndpointOverride {
 public:
  EndpointOverride(Provider provider, std::string base_url,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : provider_(provider) {
    use_test_endpoint(provider, Endpoint{.base_url = std::move(base_url), .timeout = timeout});
  }
  ~EndpointOverride() { use_test_endpoint(provider_, std::nullopt); }
  EndpointOverride(const EndpointOverride&) = delete;
  EndpointOverride& operator=(const EndpointOverride&) = delete;

 private:
  Provider provider_;
};

struct ToolRun {
  std::string name;
  json input;
};

// Tools for the loop tests: "get_price" answers a price, "show_chart"
// stores {pair} in the turn's chart slot, "fail" answers an error object,
// "list" answers a JSON array; every other name is unknown, as the real
// dispatcher answers it.
class RecordingTools {
 public:
  RecordingTools() {
    toolbox.defs.push_back({"get_price", "Get current price for a trading pair",
                            json::parse(R"({"type":"object","properties":{"pair":{"type":"string"}},"required":["pair"]})")});
    toolbox.defs.push_back({"show_chart", "Show a chart",
                            json::parse(R"({"type":"object","properties":{"pair":{"type":"string"}},"required":["pair"]})")});
    toolbox.run = [this](std::string name, json input, const ToolContext& context) -> platform::runtime::Task<json> {
      {
        std::lock_guard lock(mutex_);
        runs_.push_back({name, input});
      }
      if (name == "get_price") co_return json{{"pair", input.value("pair", "btcusd")}, {"last", 50000.5}};
      if (name == "show_chart") {
        context.chart_slot->store(ChartData{.pair = input.is_object() ? input.value("pair", "") : "", .timeframe = "1h",
                                            .label = "chart"});
        co_return json{{"shown", true}};
      }
      if (name == "fail") co_return tools::error_object("venue down");
      if (name == "list") co_return json::array({1, 2});
      co_return tools::error_object("unknown tool: " + name);
    };
  }

  std::vector<ToolRun> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

  loop::Toolbox toolbox;

 private:
  mutable std::mutex mutex_;
  std::vector<ToolRun> runs_;
};

inline ToolContext turn_context(const platform::AppHandle& app, Provider provider, std::string key) {
  return ToolContext{.app = app, .api_key = std::move(key), .analysis_depth = "high", .environment = "staging",
                     .provider = provider};
}

// The error text a turn ends with; fails the test when it succeeds.
template <typename F>
std::string failure_of(F&& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "the turn succeeded";
  return {};
}

// The keys of a JSON object, in its (sorted) order.
inline std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace zavro::ai::test
