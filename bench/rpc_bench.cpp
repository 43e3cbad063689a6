// Connect unary calls against a running test service (TESSARON_BENCH_BASE), on one shared
// client and connection pool: 1,000 sequential calls, and 1,000 calls with 64 in flight.
// bench/rpc_vs_curl.sh starts the service and compares the rates with the curl tool.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tessaron/core/service/transport.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessaron::core;

constexpr int kCalls = 1000;
constexpr int kInFlight = 64;

struct Runtime {
  Runtime() : work(asio::make_work_guard(ioc)), runner([this] { ioc.run(); }) {}
  ~Runtime() {
    transport.reset();
    work.reset();
    runner.join();
  }
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread runner;
  std::optional<HttpTransport> transport;
};

std::expected<std::string, std::string> keep(std::string_view bytes) {
  return std::string(bytes);
}

asio::awaitable<int> worker(HttpTransport t, std::string base, std::shared_ptr<int> next) {
  int failures = 0;
  while ((*next)++ < kCalls) {
    auto outcome = co_await unary_call(t, base, "ListProfiles", "", keep);
    if (!outcome) ++failures;
  }
  co_return failures;
}

void run_calls(benchmark::State& state, int in_flight) {
  const char* base = std::getenv("TESSARON_BENCH_BASE");
  if (base == nullptr) {
    state.SkipWithError("set TESSARON_BENCH_BASE (bench/rpc_vs_curl.sh does)");
    return;
  }
  Runtime rt;
  rt.transport.emplace(new_transport(build_http_client(rt.ioc.get_executor()).value()));
  int failures = 0;
  for (auto _ : state) {
    // All workers run on the one runtime thread, so the shared counter needs no lock.
    auto next = std::make_shared<int>(0);
    std::vector<std::future<int>> workers;
    for (int i = 0; i < in_flight; ++i) {
      workers.push_back(
          asio::co_spawn(rt.ioc, worker(*rt.transport, base, next), asio::use_future));
    }
    for (auto& w : workers) failures += w.get();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  state.counters["failures"] = failures;
  state.counters["connections"] = static_cast<double>(rt.transport->client()->connections_opened());
}

void BM_UnarySequential(benchmark::State& state) {
  run_calls(state, 1);
}
void BM_UnaryConcurrent64(benchmark::State& state) {
  run_calls(state, kInFlight);
}

BENCHMARK(BM_UnarySequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnaryConcurrent64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
