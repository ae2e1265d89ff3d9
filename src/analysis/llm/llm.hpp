#pragma once
// The written explanation of an analysis: the user's language-model
// provider is made to answer through the one tool "emit_analysis", its
// answer is checked for predictive or advisory wording, the call is tried
// twice, and without an acceptable answer the result carries the numbers
// alone. synthesize() never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "analysis/quant.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"

namespace zavro::analysis::llm {

using platform::runtime::Task;

struct ProviderSettings {
  ai::Provider provider = ai::Provider::Claude;
  std::string api_key;
  std::uint32_t gemini_thinking_budget = 1024;
};

struct ContractInfo {
  std::string market_id;
  std::string title;
  std::string sport;  // "NBA", "MLB"
  std::string event_time;
  double kalshi_yes_price = 0;
  double kalshi_no_price = 0;
  double bid_ask_spread = 0;
  double volume_24h = 0;
};

struct QuantAnalysisView {
  double market_consensus_probability = 0;
  double consensus_std_dev = 0;
  std::vector<std::string> books_used;
  std::string devig_method;
  std::optional<double> model_probability;
  std::optional<std::string> model_type;
  double blended_final_probability = 0;
  double edge_vs_kalshi = 0;

  static QuantAnalysisView from_quant(const quant::QuantResult& q);
};

struct ContextData {
  nlohmann::json team_stats;  // null
  std::vector<nlohmann::json> injuries;
  nlohmann::json situational;  // null
  std::string data_as_of;
};

struct AnalysisPayload {
  ContractInfo contract;
  QuantAnalysisView quant_analysis;
  ContextData context_data;
};

struct KeyFactor {
  std::string factor;
  std::string detail;
  std::string source_field;
  bool operator==(const KeyFactor&) const = default;
};

struct ProbabilityComparison {
  double kalshi_implied_probability = 0;
  double model_consensus_probability = 0;
  double edge = 0;
  std::optional<std::string> edge_explanation;
};

struct AnalysisResult {
  std::optional<std::string> contract_summary;
  ProbabilityComparison probability_comparison;
  std::vector<KeyFactor> key_factors;
  std::vector<std::string> data_limitations;
  quant::Confidence confidence_level = quant::Confidence::Low;
  std::string disclaimer;
  bool synthesis_unavailable = false;
};

extern const std::string_view SYSTEM_TEXT;
extern const std::string_view RETRY_NOTE;
extern const std::string_view DISCLAIMER;
extern const std::vector<std::string_view> PHRASES;
inline constexpr const char* kToolName = "emit_analysis";
inline constexpr const char* kToolDescription = "Emit the structured analysis.";

nlohmann::json tool_schema();
// The payload as pretty-printed JSON, members in declared order.
std::string user_text(const AnalysisPayload& payload);

// One provider request in full.
struct ProviderRequest {
  std::string url;
  platform::http::Headers headers;
  nlohmann::json body;
};
ProviderRequest build_request(const ProviderSettings& settings, const std::string& base_url,
                              const std::string& system_text, const std::string& user_text);
// The tool input (a JSON value) or the error text, from a reply.
using ToolInput = std::variant<nlohmann::json, std::string>;
ToolInput read_tool_input(ai::Provider provider, int status, const std::string& body);

Task<ToolInput> force_tool_call(const ProviderSettings& settings, std::string system_text, std::string user_text);
AnalysisResult assemble(const nlohmann::json& input, const quant::QuantResult& q);
std::optional<std::string> validation_flag(const AnalysisResult& result);
AnalysisResult quant_only(const quant::QuantResult& q);
Task<AnalysisResult> synthesize(ProviderSettings settings, AnalysisPayload payload, quant::QuantResult q);

void to_json(nlohmann::ordered_json& j, const AnalysisPayload& payload);
void to_json(nlohmann::ordered_json& j, const AnalysisResult& result);

}  // namespace zavro::analysis::llm
