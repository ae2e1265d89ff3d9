#pragma once
// OKX's public WebSocket feed: the "tickers" and "books5" channels of every
// counted instrument. The venue pushes each side's best levels whole, so no
// book is kept; swap book sizes come in contracts and are turned into the
// underlying currency with the contract cache of the OKX adapter.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ws/feed.hpp"

namespace zavro::ws::okx {

// {"channel":"tickers","instId":K},{"channel":"books5","instId":K} per key,
// as the text of a JSON array.
std::string build_args(const std::vector<std::string>& keys);
// {"args":[...],"op":method}; none without keys.
std::vector<std::string> sub_messages(std::string_view method, const std::vector<std::string>& keys);
// Upper-cased, it ends with "-SWAP".
bool is_swap(std::string_view inst_id);
// One text frame: events, tickers, books and any other channel unchanged.
void forward_message(const FrameContext& context, std::string_view text);

// Where contract loads go; tests point them at a loopback fake, none is the
// venue's own host.
void use_contracts_source(std::optional<std::string> base_url, std::string extra_ca_pem = {});

FeedProtocol protocol();
// The process's OKX feed.
Feed& feed();

}  // namespace zavro::ws::okx
