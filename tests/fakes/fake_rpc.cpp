/*
 * Answers JSON-RPC posted to one route of a FakeServer by matching each call against scripts that
 * the test adds. The setters and the server's responder share one mutex, so a test may change
 * scripts or settings while requests arrive. A request runs the arrival hook first, then a forced
 * status or raw body if one is set, and otherwise is parsed and answered call by call. Calls that
 * pass validation are recorded before matching, so unscripted ones can be inspected too.
 */
#include "fakes/fake_rpc.hpp"

#include <algorithm>
#include <cctype>

namespace zavro::fakes {

namespace {

using nlohmann::json;

// The cast to unsigned char matters: std::tolower has undefined behaviour for negative values
// other than EOF.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

json error_object(int code, const std::string& message) { return json{{"code", code}, {"message", message}}; }

}  // namespace

RpcAnswer RpcAnswer::ok(json result) { return RpcAnswer{std::move(result), std::nullopt, false}; }

RpcAnswer RpcAnswer::fail(std::string message, std::optional<std::string> data_hex, int code) {
  json error = error_object(code, message);
  if (data_hex) error["data"] = *data_hex;
  return RpcAnswer{nullptr, std::move(error), false};
}

RpcAnswer RpcAnswer::missing() { return RpcAnswer{nullptr, std::nullopt, true}; }

FakeRpcNode::FakeRpcNode(Scheme scheme) : server_(scheme) {
  server_.on("POST", "/rpc", [this](const Request& request) { return handle(request); });
}

std::string FakeRpcNode::url() const { return server_.base_url() + "/rpc"; }

void FakeRpcNode::on(std::string method, RpcAnswer answer) { on(std::move(method), "", "", std::move(answer)); }

void FakeRpcNode::on(std::string method, std::string to, RpcAnswer answer) {
  on(std::move(method), std::move(to), "", std::move(answer));
}

// Address and calldata are lowered here because answer_one lowers the incoming side and compares
// with plain ==. The method name is kept as given and must match exactly.
void FakeRpcNode::on(std::string method, std::string to, std::string data, RpcAnswer answer) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(Script{std::move(method), lower(std::move(to)), lower(std::move(data)), std::move(answer), {}});
}

void FakeRpcNode::on_call(std::string method, std::string to, std::function<RpcAnswer(const RpcCall&)> answer) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(Script{std::move(method), lower(std::move(to)), "", RpcAnswer{}, std::move(answer)});
}

void FakeRpcNode::http_status(unsigned status, std::string body) {
  std::lock_guard lock(mutex_);
  status_ = status;
  status_body_ = std::move(body);
}

void FakeRpcNode::raw_reply(std::optional<std::string> body) {
  std::lock_guard lock(mutex_);
  raw_ = std::move(body);
}

void FakeRpcNode::latency(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  latency_ = delay;
}

void FakeRpcNode::reverse_batches(bool reverse) {
  std::lock_guard lock(mutex_);
  reverse_ = reverse;
}

void FakeRpcNode::on_arrival(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  arrival_ = std::move(hook);
}

std::vector<RpcCall> FakeRpcNode::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<RpcCall> FakeRpcNode::calls_of(const std::string& method) const {
  std::vector<RpcCall> out;
  // calls() takes the lock and returns a copy; locking here as well would deadlock, since
  // std::mutex is not recursive.
  for (auto& c : calls()) {
    if (c.method == method) out.push_back(c);
  }
  return out;
}

std::size_t FakeRpcNode::http_requests() const { return server_.request_count(); }

// Called with mutex_ held.
json FakeRpcNode::answer_one(const json& call, bool& omit) {
  // handle() reuses one flag for a whole batch, so an invalid call returning early would otherwise
  // inherit the previous element's omission.
  omit = false;
  const json id = call.is_object() && call.contains("id") ? call["id"] : json(nullptr);
  // is_object() has to come first, because value() throws on anything but an object.
  if (!call.is_object() || call.value("jsonrpc", "") != "2.0" || !call.contains("method") ||
      !call["method"].is_string()) {
    return json{{"error", error_object(-32600, "invalid request")}, {"id", id}, {"jsonrpc", "2.0"}};
  }
  RpcCall seen{call["method"].get<std::string>(), call.value("params", json::array()), id, "", ""};
  const json& params = seen.params;
  if (params.is_array() && !params.empty()) {
    const json& first = params[0];
    // The shape of the first parameter decides, not the method: {"to":"0xAB","data":"0x01"} gives
    // to 0xab and data 0x01, while a plain "0xAB" gives only to.
    if (first.is_object()) {
      if (first.contains("to") && first["to"].is_string()) seen.to = lower(first["to"].get<std::string>());
      if (first.contains("data") && first["data"].is_string()) seen.data = lower(first["data"].get<std::string>());
    } else if (first.is_string()) {
      seen.to = lower(first.get<std::string>());
    }
  }
  calls_.push_back(seen);

  const Script* best = nullptr;
  int best_score = -1;
  for (const auto& s : scripts_) {
    if (s.method != seen.method) continue;
    if (!s.to.empty() && s.to != seen.to) continue;
    if (!s.data.empty() && s.data != seen.data) continue;
    // An address weighs 2 and calldata 1, so address plus calldata (3) beats address alone (2),
    // which beats calldata alone (1). A method-only script scores 0 and still beats the initial
    // -1.
    const int score = (s.to.empty() ? 0 : 2) + (s.data.empty() ? 0 : 1);
    if (score >= best_score) {  // ties: the later script wins
      best = &s;
      best_score = score;
    }
  }
  json reply{{"id", id}, {"jsonrpc", "2.0"}};
  if (!best) {
    reply["error"] = error_object(-32601, "no script for " + seen.method);
    return reply;
  }
  RpcAnswer answer = best->answer;
  if (best->compute) {
    // A throw while computing, such as a json type error on unexpected params, becomes a -32602
    // reply instead of escaping into the server.
    try {
      answer = best->compute(seen);
    } catch (const std::exception& e) {
      answer = RpcAnswer::fail(std::string("invalid params: ") + e.what(), std::nullopt, -32602);
    }
  }
  omit = answer.omit;
  if (answer.error) {
    reply["error"] = *answer.error;
  } else if (!answer.omit) {
    reply["result"] = answer.result;
  }
  return reply;
}

Reply FakeRpcNode::handle(const Request& request) {
  std::function<void()> arrival;
  {
    // The hook is copied under the lock but run without it, so it may block or call this node's
    // methods. Settings it changes already apply to this request, as they are read afterwards.
    std::lock_guard lock(mutex_);
    arrival = arrival_;
  }
  if (arrival) arrival();
  std::lock_guard lock(mutex_);
  Reply reply;
  reply.delay = latency_;
  // A forced status takes precedence over a raw body, and both return before parsing, so such
  // requests add nothing to calls().
  if (status_ != 0) {
    reply.status = status_;
    reply.body = status_body_;
    return reply;
  }
  if (raw_) {
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = *raw_;
    return reply;
  }
  // With exceptions turned off, malformed input yields a discarded value, answered below as a
  // parse error with a null id.
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) {
    Reply r = Reply::json(json{{"error", error_object(-32700, "parse error")}, {"id", nullptr}, {"jsonrpc", "2.0"}});
    r.delay = latency_;
    return r;
  }
  json out;
  bool omit = false;
  if (body.is_array()) {
    out = json::array();
    for (const auto& call : body) {
      json one = answer_one(call, omit);
      if (!omit) out.push_back(std::move(one));
    }
    // Runs after omissions and leaves the recorded order alone: calls 1, 2, 3 with 2 omitted are
    // answered as 3, 1.
    if (reverse_) std::reverse(out.begin(), out.end());
  } else {
    // The omit flag is not consulted for a single call: missing() then gives an object with id and
    // jsonrpc but neither result nor error.
    out = answer_one(body, omit);
  }
  Reply r = Reply::json(out);
  // Reply::json builds a fresh Reply, so the latency has to be set again.
  r.delay = latency_;
  return r;
}

}  // namespace zavro::fakes
