// player_counts over 100 builds with 100 distinct server addresses, beside a plain loop that
// pings the same addresses one after another, measured in one run. 60 servers answer (local
// status peers, half by address, half by a name the lookup stub resolves at once), 20 accept
// and never answer, and 20 names hang in the lookup stub for 10 s as a dead DNS server would.
// Goal: every answer within 3.3 s (the ping deadline plus 10 %), whatever the mix.
//
//   status_vs_sequential
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "bench_core.hpp"
#include "bench_util.hpp"
#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/core/status/lookup_pool.hpp"
#include "tessaron/core/status/player_counts.hpp"
#include "tessaron/testing/proto_reply.hpp"
#include "tessaron/testing/status_peer.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace asio = boost::asio;
namespace pb = tessaron::api::v1;
namespace ts = tessaron::testing;
using namespace tessaron::core;
using tessaron::bench::seconds_since;

namespace {

constexpr int kAnswering = 60;
constexpr int kSilent = 20;
constexpr int kDeadNames = 20;

// Names under the test zone: "dead-…" hang, "peer-<port>…" are the loopback peer at once.
status::LookupResult stub_lookup(const std::string& host, std::uint16_t port) {
  if (host.starts_with("dead-")) {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return std::unexpected(std::string("Temporary failure in name resolution"));
  }
  if (host.ends_with(".bench.test")) {
    return status::SocketAddresses{{asio::ip::address_v4::loopback(), port}};
  }
  return std::unexpected(std::string("Name or service not known"));
}

asio::awaitable<std::vector<status::PingResult>> one_after_another(
    std::vector<std::string> addresses, const status::LookupPool& lookups) {
  std::vector<status::PingResult> results;
  for (std::string& address : addresses) {
    results.push_back(co_await status::ping_server_players(std::move(address), lookups));
  }
  co_return results;
}

}  // namespace

int main() {
  ts::TempDir temp;
  ts::TestService service;
  const std::size_t endpoint = service.add_endpoint();
  ts::StatusPeer peer;
  pb::ListProfilesResponse list;
  const auto add = [&](std::string address) {
    pb::ProfileSummary* build = list.add_profiles();
    build->set_name("build-" + std::to_string(list.profiles_size()));
    build->set_server_address(std::move(address));
  };
  // The dead names sort first, so they take the lookup threads before the live names ask.
  for (int i = 0; i < kDeadNames; ++i) add("dead-" + std::to_string(i) + ".bench.test");
  for (int i = 0; i < kAnswering; ++i) {
    const std::size_t server = peer.add_server(ts::StatusReply::players(i, 100));
    if (i % 2 == 0) {
      add(peer.address(server));
    } else {
      add("peer-" + std::to_string(i) + ".bench.test:" + std::to_string(peer.port(server)));
    }
  }
  for (int i = 0; i < kSilent; ++i) {
    add(peer.address(peer.add_server(ts::StatusReply::never_answer())));
  }
  service.script_connect(endpoint, "ListProfiles", ts::reply_with(list));

  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> runners;
  for (int i = 0; i < 3; ++i) runners.emplace_back([&] { ioc.run(); });
  auto core = tessaron::bench::bench_core(
      ioc.get_executor(), temp.path(), service.base_url(endpoint), ts::TestSigner().public_hex());
  if (!core) {
    std::cerr << core.error().display() << "\n";
    return 1;
  }
  const status::LookupPool lookups(status::LookupPool::kDefaultThreads, stub_lookup);

  auto start = std::chrono::steady_clock::now();
  auto counts = asio::co_spawn(ioc, status::player_counts(**core, status::server_pinger(lookups)),
                               asio::use_future)
                    .get();
  const double together = seconds_since(start);
  if (!counts || counts->is_null()) {
    std::cerr << "player_counts failed: " << (counts ? "no answer" : counts.error()) << "\n";
    return 1;
  }
  const std::size_t answered = (*counts)["perBuild"].size();

  std::vector<std::string> addresses;
  for (const auto& build : list.profiles()) addresses.push_back(build.server_address());
  start = std::chrono::steady_clock::now();
  const auto sequential_results =
      asio::co_spawn(ioc, one_after_another(addresses, lookups), asio::use_future).get();
  const double sequential = seconds_since(start);
  std::size_t sequential_answered = 0;
  for (const auto& result : sequential_results) sequential_answered += result.players ? 1 : 0;

  work.reset();
  for (auto& runner : runners) runner.join();
  std::printf("%d answering, %d silent, %d dead names\n", kAnswering, kSilent, kDeadNames);
  std::printf("player_counts:       %.3f s  %zu builds answered  (goal: at most 3.3 s)%s\n",
              together, answered, together <= 3.3 ? "" : "  MISSED");
  std::printf("one after another:   %.3f s  %zu answered\n", sequential, sequential_answered);
  std::printf("ratio:               %.4fx of the sequential loop (%.1fx faster)\n",
              together / sequential, sequential / together);
  return answered == kAnswering ? 0 : 1;
}
