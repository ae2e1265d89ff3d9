#pragma once
// The bookmakers' consensus: each moneyline pair freed of its margin by
// proportional normalisation, averaged with weights that favour the sharper
// books, compared with the contract's price.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zavro::analysis::quant {

enum class BookClass { Sharp, SemiSharp, Retail };
enum class Confidence { Low, Medium, High };

// By bookmaker key, exact and case-sensitive.
BookClass book_class(std::string_view key);
double weight(BookClass cls);
std::string_view as_str(Confidence confidence);

struct BookOdds {
  std::string book;
  double target_odds = 0;
  double opponent_odds = 0;
  BookClass book_class = BookClass::Retail;
};

struct QuantInput {
  std::vector<BookOdds> books;
  double contract_price = 0;
};

struct QuantResult {
  double consensus_probability = 0;
  double std_dev = 0;
  std::vector<std::string> books_used;
  std::string devig_method;
  std::optional<double> model_probability;
  std::optional<std::string> model_type;
  double final_probability = 0;
  double contract_price = 0;
  double edge = 0;
  Confidence confidence = Confidence::Low;
};

inline constexpr const char* kNoUsableOdds = "no usable odds data for this contract";
inline constexpr double kAgreementStdDev = 0.07;

struct QuantError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws QuantError(kNoUsableOdds) when no pair has both odds above 1.
QuantResult compute(const QuantInput& input);

}  // namespace zavro::analysis::quant
