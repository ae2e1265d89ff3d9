// The consensus model against a table worked out with exact fractions
// (data/quant_cases.py), independently of the code.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/quant.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"

namespace zavro::analysis {
namespace {

// Runs the consensus computation over a table of stored cases and compares the results, numbers to
// within 1e-12. Odds arrive in the table as text, because JSON has no way to write NaN: the word
// nan becomes one here and other text is parsed as a decimal. A case carries either expected
// numbers or an expected error message. Two more tests pin how a book's key selects its class and
// how far confidence can rise.
double odds_value(const nlohmann::json& v) {
  const auto text = v.get<std::string>();
  return text == "nan" ? std::nan("") : *platform::json::parse_decimal(text);
}

TEST(Quant, KnownAnswers) {
  const auto table = nlohmann::json::parse(
      platform::fs::read_file(std::filesystem::path(HELIX_SOURCE_DIR) / "tests/analysis/data/quant_cases.json"));
  // Without this floor an emptied table would let the loop run zero times and the test pass.
  ASSERT_GE(table.size(), 10u);
  for (const auto& c : table) {
    SCOPED_TRACE(c["name"].get<std::string>());
    quant::QuantInput input{{}, c["contract_price"].get<double>()};
    for (const auto& b : c["books"])
      input.books.push_back({b["key"].get<std::string>(), odds_value(b["target_odds"]), odds_value(b["opponent_odds"]),
                             quant::book_class(b["key"].get<std::string>())});
    if (c.contains("error")) {
      try {
        quant::compute(input);
        // Reached when compute returns normally, so a case that should be refused cannot pass
        // silently.
        ADD_FAILURE() << "no error";
      } catch (const quant::QuantError& e) {
        EXPECT_EQ(std::string(e.what()), c["error"].get<std::string>());
      }
      continue;
    }
    const auto r = quant::compute(input);
    EXPECT_EQ(r.books_used, c["books_used"].get<std::vector<std::string>>());
    EXPECT_NEAR(r.consensus_probability, c["consensus_probability"].get<double>(), 1e-12);
    EXPECT_NEAR(r.std_dev, c["std_dev"].get<double>(), 1e-12);
    EXPECT_NEAR(r.edge, c["edge"].get<double>(), 1e-12);
    EXPECT_EQ(quant::as_str(r.confidence), c["confidence"].get<std::string>());
    EXPECT_EQ(r.final_probability, r.consensus_probability);
    EXPECT_EQ(r.contract_price, input.contract_price);
    EXPECT_EQ(r.devig_method, "multiplicative");
    EXPECT_FALSE(r.model_probability);
    EXPECT_FALSE(r.model_type);
  }
}

TEST(Quant, BookClassesByExactKey) {
  EXPECT_EQ(quant::book_class("pinnacle"), quant::BookClass::Sharp);
  EXPECT_EQ(quant::book_class("circasports"), quant::BookClass::Sharp);
  EXPECT_EQ(quant::book_class("betonlineag"), quant::BookClass::SemiSharp);
  // The capital P is enough to miss the sharp entry, and a key that misses falls back to Retail.
  EXPECT_EQ(quant::book_class("Pinnacle"), quant::BookClass::Retail);
  EXPECT_EQ(quant::book_class(""), quant::BookClass::Retail);
}

TEST(Quant, NeverHighConfidence) {
  quant::QuantInput input{{}, 0.5};
  // Equal odds of 1.9 on both sides normalise to 0.5, so forty sharp books agree with no spread at
  // all, and confidence still stops at Medium.
  for (int i = 0; i < 40; ++i) input.books.push_back({"pinnacle", 1.9, 1.9, quant::BookClass::Sharp});
  EXPECT_EQ(quant::compute(input).confidence, quant::Confidence::Medium);
}

}  // namespace
}  // namespace zavro::analysis
