# Computes the consensus table of quant_cases.json with exact fractions,
# independently of the C++ model. Run: python3 quant_cases.py > quant_cases.json
import json, math
from fractions import Fraction as F

WEIGHT = {"pinnacle": 3, "betcris": 3, "circasports": 3, "lowvig": 2, "bookmaker": 2, "betonlineag": 2}

CASES = [
    ("three classes", 0.52, [("pinnacle", "1.80", "2.10"), ("draftkings", "1.75", "2.15"), ("lowvig", "1.82", "2.08")]),
    ("single book", 0.5, [("fanduel", "1.50", "2.60")]),
    ("wide disagreement", 0.5, [("fanduel", "2.5", "1.6666666666666667"), ("betmgm", "1.6666666666666667", "2.5")]),
    ("close agreement", 0.5, [("fanduel", "2.2222222222222223", "1.8181818181818181"), ("betmgm", "1.8181818181818181", "2.2222222222222223")]),
    ("identical prices", 0.61, [("pinnacle", "1.91", "1.91"), ("draftkings", "1.91", "1.91"), ("bookmaker", "1.91", "1.91")]),
    ("odds of exactly one left out", 0.4, [("pinnacle", "1.0", "3.5"), ("fanduel", "2.4", "1.6"), ("betmgm", "2.1", "1.0")]),
    ("odds below 1.01 still count", 0.97, [("pinnacle", "1.005", "21.0"), ("fanduel", "1.009", "17.0")]),
    ("one side missing", 0.3, [("betcris", "nan", "1.4"), ("circasports", "3.1", "1.38"), ("betonlineag", "3.0", "-1.5")]),
    ("book listed twice", 0.45, [("pinnacle", "2.05", "1.85"), ("pinnacle", "2.05", "1.85"), ("williamhill_us", "2.2", "1.7")]),
    ("no usable book", 0.5, [("pinnacle", "1.0", "1.0"), ("fanduel", "0", "2.0"), ("betmgm", "nan", "nan")]),
]

def usable(x):
    return x != "nan" and F(x) > 1

out = []
for name, price, books in CASES:
    kept = [(k, F(a), F(b)) for k, a, b in books if usable(a) and usable(b)]
    case = {"name": name, "contract_price": price,
            "books": [{"key": k, "target_odds": a, "opponent_odds": b} for k, a, b in books]}
    if not kept:
        case["error"] = "no usable odds data for this contract"
    else:
        ps = [(1 / a) / ((1 / a) + (1 / b)) for _, a, b in kept]
        ws = [WEIGHT.get(k, 1) for k, _, _ in kept]
        consensus = sum(w * p for w, p in zip(ws, ps)) / sum(ws)
        n = len(ps)
        mean = sum(ps) / n
        var = sum((p - mean) ** 2 for p in ps) / n
        std = math.sqrt(var) if n > 1 else 0.0
        case.update({
            "books_used": [k for k, _, _ in kept],
            "consensus_probability": float(consensus),
            "std_dev": std,
            "edge": float(consensus - F(str(price))),
            "confidence": "medium" if n >= 2 and F(std) <= F("0.07") else "low",
        })
    out.append(case)
print(json.dumps(out, indent=2))
