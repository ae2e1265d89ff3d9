/*
 * Turns several bookmakers' two-way decimal odds into one probability and measures it against a
 * contract's price. compute() strips the margin from each pair with devig(), averages the results
 * by the weight of each book's class, and goes over the books again for their spread. That spread
 * and the number of usable books settle the confidence.
 */
#include "analysis/quant.hpp"

#include <cmath>

namespace zavro::analysis::quant {

BookClass book_class(std::string_view key) {
  if (key == "pinnacle" || key == "betcris" || key == "circasports") return BookClass::Sharp;
  if (key == "lowvig" || key == "bookmaker" || key == "betonlineag") return BookClass::SemiSharp;
  return BookClass::Retail;
}

double weight(BookClass cls) {
  switch (cls) {
    case BookClass::Sharp: return 3.0;
    case BookClass::SemiSharp: return 2.0;
    case BookClass::Retail: return 1.0;
  }
  return 1.0;
}

std::string_view as_str(Confidence confidence) {
  switch (confidence) {
    case Confidence::Low: return "low";
    case Confidence::Medium: return "medium";
    case Confidence::High: return "high";
  }
  return "low";
}

namespace {

// The margin-free probability of the target, or nothing when the pair is
// not usable (both odds must exceed 1; a NaN fails the test).
std::optional<double> devig(const BookOdds& b) {
  if (!(b.target_odds > 1) || !(b.opponent_odds > 1)) return std::nullopt;
  const double inv_a = 1 / b.target_odds, inv_b = 1 / b.opponent_odds;
  // Odds of 1.8 and 2.1 invert to 0.5556 and 0.4762, which sum to 1.0317; the target's share of
  // that is 0.5385.
  return inv_a / (inv_a + inv_b);
}

}  // namespace

QuantResult compute(const QuantInput& input) {
  QuantResult r;
  double weighted = 0, weights = 0, sum = 0;
  std::size_t n = 0;
  for (const auto& b : input.books) {
    const auto p = devig(b);
    if (!p) continue;
    const double w = weight(b.book_class);
    weighted += w * *p;
    weights += w;
    sum += *p;
    ++n;
    r.books_used.push_back(b.book);
  }
  if (n == 0) throw QuantError(kNoUsableOdds);
  // The divisor is positive: each usable book adds at least 1.
  r.consensus_probability = weighted / weights;
  if (n > 1) {
    // Second pass rather than a list of the probabilities: only the result
    // allocates.
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (const auto& b : input.books)
      if (const auto p = devig(b)) squares += (*p - mean) * (*p - mean);
    // Unweighted, over n: 0.60 and 0.50 give 0.05, within kAgreementStdDev.
    r.std_dev = std::sqrt(squares / static_cast<double>(n));
  }
  r.devig_method = "multiplicative";
  r.final_probability = r.consensus_probability;
  r.contract_price = input.contract_price;
  r.edge = r.final_probability - r.contract_price;
  // A single book leaves std_dev at 0, so the count is tested too.
  r.confidence = n >= 2 && r.std_dev <= kAgreementStdDev ? Confidence::Medium : Confidence::Low;
  return r;
}

}  // namespace zavro::analysis::quant
