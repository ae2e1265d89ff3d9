// The companion bridge under a flood from the local network: hosts that
// connect, send "Authorization: Bearer wrong" and hang up as fast as the
// machine lets them, from one loopback address and then from 32 (127.0.0.x),
// while a paired phone asks "/status" ten times a second and the price rule
// loop makes its passes. Reports, per phase, the share of the phone's
// requests answered and the time of one price pass (queueing on the shared
// runtime included). With a Secret Service (run it through
// bench/bridge_flood.sh, which starts a throwaway gnome-keyring in a private
// D-Bus session) every keychain read goes over D-Bus as on a user's desktop;
// without one it says so and uses the in-memory keychain.
//
//   bench_bridge_flood [--seconds=15] [--flooders=4] [--keychain=auto|memory|secret]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge/server.hpp"
#include "bridge/token.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/test_app.hpp"
#include "helix/registry.hpp"
#include "platform/http_server_wire.hpp"
#include "platform/keychain.hpp"
#include "platform/runtime.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/price.hpp"
#include "watcher/settings.hpp"
#include "watcher/store.hpp"

namespace {

using namespace zavro;
namespace wire = test::wire;
using Clock = std::chrono::steady_clock;

struct Options {
  int seconds = 15;
  int flooders = 4;
  std::string keychain = "auto";
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
      return std::nullopt;
    };
    if (auto v = value("--seconds")) o.seconds = std::max(1, std::stoi(*v));
    else if (auto f = value("--flooders")) o.flooders = std::max(1, std::stoi(*f));
    else if (auto k = value("--keychain")) o.keychain = *k;
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      std::exit(2);
    }
  }
  return o;
}

// The Secret Service when asked for (or, with "auto", when one answers a
// write and a read); otherwise the test application's in-memory keychain.
std::string choose_keychain(const Options& o) {
  if (o.keychain == "memory") return "memory keychain (asked for)";
  try {
    auto service = platform::keychain::secret_service("com.zavro.helix.bench");
    service->write("bench_probe", "probe");
    if (service->read("bench_probe") != std::optional<std::string>("probe")) throw std::runtime_error("probe lost");
    service->remove("bench_probe");
    vault::keychain_backend::use_keychain(service);
    return "Secret Service keychain";
  } catch (const std::exception& e) {
    if (o.keychain == "secret") {
      std::fprintf(stderr, "no Secret Service: %s\n", e.what());
      std::exit(1);
    }
    return std::string("memory keychain (no Secret Service here: ") + e.what() + ")";
  }
}

// One hang-up: connect from `from`, send a request with a wrong token, close.
bool hang_up(std::uint16_t port, const sockaddr_in& from, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) == 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ok = ok && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
  ok = ok && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  ::close(fd);
  return ok;
}

struct Phase {
  std::string name;
  int addresses = 0;  // 0: no flood
};

struct Figures {
  std::uint64_t hang_ups = 0;
  int asked = 0;
  int answered = 0;
  double phone_max_ms = 0;
  std::vector<double> passes_ms;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  test::TestApp t;
  const std::string keychain = choose_keychain(options);

  // A venue that answers at once and 100 price rules over ten pairs that
  // never fire: what a pass costs is reading, grouping and asking.
  auto venue = fakes::FakeVenue::make();
  venue->price.returns(fakes::price_data("X", 100));
  for (const char* item : {"okx_api_key", "okx_secret_key", "okx_passphrase"})
    vault::keychain_backend::save_key(item, "bench-secret");
  helix::registry::VenueTable table;
  table.add(helix::platform::PlatformId::Okx, {[v = venue] { return v->adapter(); }, nullptr});
  helix::registry::use_venues(table);
  watcher::store::init(t.app);
  std::vector<watcher::types::Rule> rules;
  for (int i = 0; i < 100; ++i) {
    watcher::types::Rule r;
    r.id = "rule-" + std::to_string(i);
    r.name = r.id;
    r.type = "price_trigger";
    r.active = true;
    r.platform = "okx";
    r.trigger = watcher::types::PriceTrigger{"PAIR-" + std::to_string(i % 10), "price_above", 1e9};
    r.action = watcher::types::Action{.type = "notify"};
    rules.push_back(r);
  }
  watcher::store::save_all(rules);
  t.app.settings().set("mobile_enabled", true);
  const auto settings = watcher::settings::load(t.app);

  platform::runtime::start();
  auto server = bridge::server::listen(t.app, 0, "127.0.0.1", bridge::server::limits());
  const std::string token = bridge::token::rotate();
  const std::uint16_t port = server->port();
  const std::string wrong = "GET /status HTTP/1.1\r\nHost: bridge\r\nAuthorization: Bearer wrong\r\n\r\n";

  std::printf("keychain: %s\nflood: %d threads, %d s per phase; phone: GET /status every 100 ms; "
              "rule pass: 100 price rules, every 100 ms\n",
              keychain.c_str(), options.flooders, options.seconds);

  const std::vector<Phase> phases = {{"no flood", 0}, {"flood from 1 address", 1}, {"flood from 32 addresses", 32}};
  bool goal_met = true;
  for (const auto& phase : phases) {
    Figures f;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> hang_ups{0};
    std::vector<std::thread> flood;
    for (int n = 0; phase.addresses > 0 && n < options.flooders; ++n) {
      flood.emplace_back([&, n] {
        std::uint64_t mine = 0;
        for (std::uint64_t i = n; !stop.load(std::memory_order_relaxed); ++i) {
          sockaddr_in from{};
          from.sin_family = AF_INET;
          from.sin_addr.s_addr = htonl(0x7F000002u + static_cast<std::uint32_t>(i % phase.addresses));
          if (hang_up(port, from, wrong)) ++mine;
        }
        hang_ups += mine;
      });
    }
    std::thread rule_loop([&] {
      watcher::price::WatchState state;
      while (!stop.load()) {
        auto done = std::make_shared<std::promise<void>>();
        auto ended = done->get_future();
        const auto started = Clock::now();
        // On the shared runtime, as the price loop runs: a pass that waits
        // behind the bridge's work shows here.
        platform::runtime::spawn("bench", [](platform::AppHandle app, watcher::price::WatchState* state,
                                              watcher::settings::AppSettings settings,
                                              std::shared_ptr<std::promise<void>> done) -> platform::runtime::Task<void> {
          try {
            co_await watcher::price::pass(app, *state, settings, platform::runtime::system_clock());
          } catch (...) {
          }
          done->set_value();
        }(t.app, &state, settings, done));
        ended.wait();
        f.passes_ms.push_back(ms_since(started));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const auto until = Clock::now() + std::chrono::seconds(options.seconds);
    while (Clock::now() < until) {
      const auto asked_at = Clock::now();
      ++f.asked;
      try {
        wire::HttpRequest status;
        status.target = "/status";
        status.headers.emplace_back("Authorization", "Bearer " + token);
        if (wire::fetch(port, status).status == 200) ++f.answered;
      } catch (const std::exception&) {
        // refused, cut off or not answered within the client's limit
      }
      f.phone_max_ms = std::max(f.phone_max_ms, ms_since(asked_at));
      std::this_thread::sleep_until(asked_at + std::chrono::milliseconds(100));
    }
    stop = true;
    for (auto& thread : flood) thread.join();
    rule_loop.join();
    f.hang_ups = hang_ups.load();
    const double pass_max = f.passes_ms.empty() ? 0 : *std::max_element(f.passes_ms.begin(), f.passes_ms.end());
    std::printf("%-24s hang-ups %8.0f/s  phone answered %d of %d (%.1f%%), slowest %.1f ms  "
                "rule pass median %.2f ms, p99 %.2f ms, max %.2f ms (%zu passes)\n",
                phase.name.c_str(), double(f.hang_ups) / options.seconds, f.answered, f.asked,
                f.asked ? 100.0 * f.answered / f.asked : 0.0, f.phone_max_ms, percentile(f.passes_ms, 0.5),
                percentile(f.passes_ms, 0.99), pass_max, f.passes_ms.size());
    goal_met = goal_met && f.answered == f.asked && pass_max < 50.0;
  }
  std::printf("goal (every phone request answered, every pass under 50 ms): %s\n", goal_met ? "met" : "NOT met");
  server.reset();
  helix::registry::use_venues({});
  return 0;
}
