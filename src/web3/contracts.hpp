#pragma once
// The contracts a wallet transaction may call: the DEX routers and the
// approval contract the swap venues use, and the listed tokens of the chain.

#include <cstdint>

#include "web3/evm_address.hpp"

namespace zavro::web3::contracts {

// True when `target` may be called on that chain; false on any other chain.
bool is_allowed_target(std::uint64_t chain_id, const Address& target);

}  // namespace zavro::web3::contracts
