/*
 * Answers eth_call requests on a scripted node from a list of fixed-rate pools. Tests add pools,
 * and the serve_ methods register handlers by contract address; a typical handler splits the call
 * into selector and arguments, decodes them, looks up pools and encodes a reply or a revert.
 * Lookups run when a call arrives, so pools added after serving are found too, except that
 * serve_uniswap works out its slot0() answers once. Handlers that look up pools capture this
 * object, so it must outlive the calls. One mutex guards the pool list and the failure rule.
 */
#include "fakes/fake_amm.hpp"

#include <algorithm>
#include <cmath>

#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::fakes {

namespace {

using web3::Address;
using web3::uint256_t;
namespace abi = web3::abi;

std::string result_hex(const std::string& bytes) { return "0x" + platform::crypto::hex_encode(bytes); }

RpcAnswer revert() { return RpcAnswer::fail("execution reverted", "0x"); }

// The selector (8 hex digits) and the argument bytes of a call.
std::pair<std::string, std::string> split(const RpcCall& call) {
  std::string_view data = call.data;
  if (data.substr(0, 2) == "0x") data.remove_prefix(2);
  // Too short to hold a selector: the empty selector returned here matches none of the handlers'
  // comparisons, so such a call reverts.
  if (data.size() < 8) return {};
  return {std::string(data.substr(0, 8)), platform::crypto::hex_decode(data.substr(8))};
}

// No pool is answered with the zero address in a normal successful reply, not with a revert.
RpcAnswer address_answer(const std::optional<Address>& a) {
  return RpcAnswer::ok(result_hex(abi::encode({abi::Type::address()}, {a.value_or(Address{})})));
}

// Reads three big-endian bytes. The casts to unsigned char matter: a plain char of 0x80 or more
// may be negative and would spoil the upper bits.
std::int64_t param24(std::string_view three, bool is_signed) {
  std::int64_t v = (static_cast<unsigned char>(three[0]) << 16) | (static_cast<unsigned char>(three[1]) << 8) |
                   static_cast<unsigned char>(three[2]);
  // Two's complement in 24 bits: ff ff ce is 16777166, and less 16777216 that gives -50. Unsigned,
  // 00 01 f4 is simply 500.
  if (is_signed && v >= 0x800000) v -= 0x1000000;
  return v;
}

}  // namespace

// Both num and den must be non-zero, since leg() divides by one or the other depending on the
// direction of the trade.
Address FakeAmm::add_pool(const Address& a, const Address& b, Family family, std::int64_t param, const uint256_t& num,
                          const uint256_t& den) {
  std::lock_guard lock(mutex_);
  std::string raw(20, '\0');
  raw[0] = static_cast<char>(0x9a);
  // The address is 0x9a, zeros, then the pool's number from 1 in the last two bytes, so the first
  // pool ends in 0001 and the 256th in 0100. Addresses stay distinct up to 65535 pools.
  const auto n = pools_.size() + 1;
  raw[18] = static_cast<char>((n >> 8) & 0xff);
  raw[19] = static_cast<char>(n & 0xff);
  const Address address = Address::from_bytes(raw);
  pools_.push_back(Pool{address, a, b, family, param, num, den});
  return address;
}

// Takes the mutex itself, so a caller must not already hold it. The pool is returned as a copy,
// which stays valid when a later add_pool makes the vector grow. If two pools match, the one added
// first wins.
std::optional<FakeAmm::Pool> FakeAmm::find(const Address& a, const Address& b, Family family, std::int64_t param) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : pools_) {
    if (p.family != family || p.param != param) continue;
    if ((p.a == a && p.b == b) || (p.a == b && p.b == a)) return p;
  }
  return std::nullopt;
}

std::optional<FakeAmm::Pool> FakeAmm::by_address(const Address& address) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : pools_) {
    if (p.address == address) return p;
  }
  return std::nullopt;
}

std::optional<uint256_t> FakeAmm::leg(const Pool& pool, const Address& from, const uint256_t& in) {
  // Multiplies before dividing so that rounding happens once. At num 1 and den 3000, 6000 in gives
  // 2, 2999 gives 0, and 2 the other way gives 6000.
  if (from == pool.a) return in * pool.num / pool.den;
  if (from == pool.b) return in * pool.den / pool.num;
  return std::nullopt;
}

std::optional<uint256_t> FakeAmm::packed_path(std::string_view path, Family family, bool signed_param,
                                              const uint256_t& in) const {
  // One leg is 20 + 3 + 20 = 43 bytes and each further leg adds 23, so two legs make 66. Other
  // lengths are refused before any byte is read.
  if (path.size() < 43 || (path.size() - 20) % 23 != 0) return std::nullopt;
  std::function<bool(const Address&, const uint256_t&)> fails;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the test's function runs without the mutex held.
    fails = fails_;
  }
  // Asked once per quote, with the first token of the path and the whole input amount; later legs
  // are not offered to it.
  if (fails && fails(Address::from_bytes(path.substr(0, 20)), in)) return std::nullopt;
  uint256_t amount = in;
  // Steps by 23 so that each leg's output token is read again as the next leg's input token.
  for (std::size_t at = 0; at + 43 <= path.size(); at += 23) {
    const Address from = Address::from_bytes(path.substr(at, 20));
    const Address to = Address::from_bytes(path.substr(at + 23, 20));
    const auto pool = find(from, to, family, param24(path.substr(at + 20, 3), signed_param));
    if (!pool) return std::nullopt;
    // Dereferencing is sound here because find() matched a pool that holds `from`, so leg() has a
    // value.
    amount = *leg(*pool, from, amount);
  }
  return amount;
}

void FakeAmm::serve_aero(const Address& cl_factory, const Address& stable_factory, const Address& volatile_factory,
                         const Address& quoter, std::vector<std::int32_t> spacings) {
  node_.on_call("eth_call", cl_factory.hex(), [this, spacings](const RpcCall& call) {
    const auto [selector, args] = split(call);
    if (selector == "9cbbbe86") {  // tickSpacings()
      abi::Value::List list(spacings.begin(), spacings.end());
      return RpcAnswer::ok(result_hex(abi::encode({abi::Type::parse("int24[]")}, {abi::Value(std::move(list))})));
    }
    if (selector != "28af8d0b") return revert();  // getPool(address,address,int24)
    const auto v = abi::decode("(address,address,int24)", args);
    const auto pool = find(v[0].as_address(), v[1].as_address(), Family::Cl, static_cast<std::int64_t>(v[2].as_int()));
    return address_answer(pool ? std::optional(pool->address) : std::nullopt);
  });
  // Stable and volatile pools have no parameter in the call, so they are looked up with 0 and must
  // be added with 0. The family is copied into each handler because the loop's pairs are gone by
  // the time a call comes.
  for (const auto& [factory, family] : {std::pair{stable_factory, Family::Stable}, std::pair{volatile_factory, Family::Volatile}}) {
    node_.on_call("eth_call", factory.hex(), [this, family = family](const RpcCall& call) {
      const auto [selector, args] = split(call);
      if (selector != "531aa03e") return revert();  // getPool(address,address)
      const auto v = abi::decode("(address,address)", args);
      const auto pool = find(v[0].as_address(), v[1].as_address(), family, 0);
      return address_answer(pool ? std::optional(pool->address) : std::nullopt);
    });
  }
  node_.on_call("eth_call", quoter.hex(), [this](const RpcCall& call) {
    const auto [selector, args] = split(call);
    if (selector != "76278b93") return revert();  // quoteExactInput(address[],address,uint256)
    const auto v = abi::decode("(address[],address,uint256)", args);
    Address token = v[1].as_address();
    uint256_t amount = v[2].as_uint();
    // The path names pools, not tokens, so the current token is tracked by hand: after each leg it
    // becomes the pool's other side. A pool that does not hold the current token reverts.
    for (const auto& p : v[0].as_list()) {
      const auto pool = by_address(p.as_address());
      if (!pool) return revert();
      const auto out = leg(*pool, token, amount);
      if (!out) return revert();
      amount = *out;
      token = token == pool->a ? pool->b : pool->a;
    }
    return RpcAnswer::ok(result_hex(web3::to_word(amount)));
  });
}

void FakeAmm::serve_pharaoh(const Address& cl_factory, const Address& pair_factory, const Address& cl_quoter,
                            const Address& legacy_router, std::vector<std::int32_t> enabled) {
  node_.on_call("eth_call", cl_factory.hex(), [this, enabled](const RpcCall& call) {
    const auto [selector, args] = split(call);
    if (selector == "cf3a52a6") {  // tickSpacingInitialFee(int24)
      const auto s = static_cast<std::int32_t>(abi::decode("(int24)", args)[0].as_int());
      const bool on = std::find(enabled.begin(), enabled.end(), s) != enabled.end();
      return RpcAnswer::ok(on ? result_hex(web3::to_word(uint256_t(3000))) : std::string("0x"));
    }
    if (selector != "28af8d0b") return revert();  // getPool(address,address,int24)
    const auto v = abi::decode("(address,address,int24)", args);
    const auto pool = find(v[0].as_address(), v[1].as_address(), Family::Cl, static_cast<std::int64_t>(v[2].as_int()));
    return address_answer(pool ? std::optional(pool->address) : std::nullopt);
  });
  node_.on_call("eth_call", pair_factory.hex(), [this](const RpcCall& call) {
    const auto [selector, args] = split(call);
    if (selector != "6801cc30") return revert();  // getPair(address,address,bool)
    const auto v = abi::decode("(address,address,bool)", args);
    const auto pool = find(v[0].as_address(), v[1].as_address(), v[2].as_bool() ? Family::Stable : Family::Volatile, 0);
    return address_answer(pool ? std::optional(pool->address) : std::nullopt);
  });
  node_.on_call("eth_call", cl_quoter.hex(), [this](const RpcCall& call) {
    const auto [selector, args] = split(call);
    if (selector != "cdca1753") return revert();  // quoteExactInput(bytes,uint256)
    const auto v = abi::decode("(bytes,uint256)", args);
    const auto out = packed_path(v[0].as_bytes(), Family::Cl, true, v[1].as_uint());
    if (!out) return revert();
    return RpcAnswer::ok(result_hex(web3::to_word(*out)));
  });
  node_.on_call("eth_call", legacy_router.hex(), [this](const RpcCall& call) {
    const auto [selector, args] = split(call);
    if (selector != "9881fcb4") return revert();  // getAmountsOut(uint256,(address,address,bool)[])
    const auto v = abi::decode("(uint256,(address,address,bool)[])", args);
    // The list opens with the input amount and gains one entry per route, so two routes answer
    // three amounts.
    abi::Value::List amounts{v[0].as_uint()};
    uint256_t amount = v[0].as_uint();
    for (const auto& r : v[1].as_list()) {
      const auto& t = r.as_list();
      const auto pool = find(t[0].as_address(), t[1].as_address(), t[2].as_bool() ? Family::Stable : Family::Volatile, 0);
      if (!pool) return revert();
      amount = *leg(*pool, t[0].as_address(), amount);
      amounts.emplace_back(amount);
    }
    return RpcAnswer::ok(result_hex(abi::encode({abi::Type::parse("uint256[]")}, {abi::Value(std::move(amounts))})));
  });
}

void FakeAmm::serve_fee_tiers(const Address& factory, const Address& quoter,
                              std::function<RpcAnswer(const uint256_t& out, std::size_t legs)> answer) {
  node_.on_call("eth_call", factory.hex(), [this](const RpcCall& call) {
    const auto [selector, args] = split(call);
    if (selector != "1698ee82") return revert();  // getPool(address,address,uint24)
    const auto v = abi::decode("(address,address,uint24)", args);
    const auto pool = find(v[0].as_address(), v[1].as_address(), Family::Fee, static_cast<std::int64_t>(v[2].as_uint()));
    return address_answer(pool ? std::optional(pool->address) : std::nullopt);
  });
  // The quoter's reply format is left to `answer`, which is called just for paths that priced
  // successfully; 43 bytes count as one leg and 66 as two.
  node_.on_call("eth_call", quoter.hex(), [this, answer = std::move(answer)](const RpcCall& call) {
    const auto [selector, args] = split(call);
    if (selector != "cdca1753") return revert();  // quoteExactInput(bytes,uint256)
    const auto v = abi::decode("(bytes,uint256)", args);
    const auto out = packed_path(v[0].as_bytes(), Family::Fee, false, v[1].as_uint());
    if (!out) return revert();
    return answer(*out, (v[0].as_bytes().size() - 20) / 23);
  });
}

void FakeAmm::serve_pancake(const Address& factory, const Address& quoter) {
  serve_fee_tiers(factory, quoter, [](const uint256_t& out, std::size_t legs) {
    // One entry per leg in both lists. The price is 1.0 in Q64.96 whatever the pool's rate, so
    // only the amount out reflects the pools.
    abi::Value::List prices(legs, abi::Value(uint256_t(1) << 96)), ticks(legs, abi::Value(1));
    // Encoding the tuple's components as separate values avoids the leading offset that a single
    // dynamic tuple would get.
    return RpcAnswer::ok(result_hex(abi::encode(abi::Type::parse("(uint256,uint160[],uint32[],uint256)").components(),
                                                {out, abi::Value(prices), abi::Value(ticks), 120000})));
  });
}

void FakeAmm::serve_uniswap(const Address& factory, const Address& quoter, const Address& dollar,
                            const uint256_t& dollars_held) {
  serve_fee_tiers(factory, quoter,
                  [](const uint256_t& out, std::size_t) { return RpcAnswer::ok(result_hex(web3::to_word(out))); });
  node_.on_call("eth_call", dollar.hex(), [dollars_held](const RpcCall& call) {
    if (split(call).first != "70a08231") return revert();  // balanceOf(address)
    return RpcAnswer::ok(result_hex(web3::to_word(dollars_held)));
  });
  std::lock_guard lock(mutex_);
  for (const auto& p : pools_) {
    if (p.family != Family::Fee) continue;
    // Token1 per token0 in raw units, as the square root in Q64.96.
    const double rate = p.num.convert_to<double>() / p.den.convert_to<double>();
    // The lower address is token0. With num 1 and den 4, a pool whose first token is lower has
    // ratio 0.25, root 0.5 and price 2^95; in the opposite order the ratio is 4 and the price
    // 2^97.
    const double ratio = p.a < p.b ? rate : 1 / rate;
    const uint256_t sqrt_price(std::sqrt(ratio) * std::ldexp(1.0, 96));
    node_.on_call("eth_call", p.address.hex(), [sqrt_price](const RpcCall& call) {
      if (split(call).first != "3850c7bd") return revert();  // slot0()
      // The price word is followed by six zero words of 64 hex digits, seven words in total.
      return RpcAnswer::ok(result_hex(web3::to_word(sqrt_price)) + std::string(64 * 6, '0'));
    });
  }
}

// Replaces the earlier rule; an empty function turns failures off again.
void FakeAmm::fail_quotes(std::function<bool(const Address& from, const uint256_t& in)> fails) {
  std::lock_guard lock(mutex_);
  fails_ = std::move(fails);
}

}  // namespace zavro::fakes
