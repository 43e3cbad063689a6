// The self-update's download and digest of a 200 MiB artifact from the test service on
// loopback, beside `curl -o` of the same URL followed by `sha256sum` of the file, in one run;
// printed as throughputs and their ratio. The "installed" launcher is a file in a temporary
// folder and nothing is started.
//
//   update_vs_curl [bytes]
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "bench_core.hpp"
#include "bench_util.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/core/update/update_download.hpp"
#include "tessaron/testing/object_faults.hpp"
#include "tessaron/testing/release_builder.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace asio = boost::asio;
namespace ts = tessaron::testing;
using namespace tessaron::core;

using tessaron::bench::content_of;
using tessaron::bench::seconds_since;

// Times the curl and sha256sum pair first, then the update download on an io_context served by two
// threads, and prints both throughputs. Any failure on either side exits with 1.
int main(int argc, char** argv) {
  // The default is 200 << 20 = 209,715,200 bytes. A non-numeric argument makes strtoull return 0.
  const std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : std::size_t{200} << 20;
  ts::TempDir temp;
  const auto source = temp.path() / "artifact";
  ts::write_file(source, content_of(size, 3));
  ts::TestService service;
  const std::size_t endpoint = service.add_endpoint();
  const ts::TestSigner signer;
  ts::ReleaseBuilder release("9.0.0");
  release.artifact_from_disk(source);
  ts::FaultyObjects objects(service, endpoint);
  release.put_objects(objects);
  service.script_connect(endpoint, "CheckUpdate", release.reply(signer));
  const std::string base = service.base_url(endpoint);
  // The direct object URL of the release's first object, so curl fetches the same bytes the update
  // downloads.
  const std::string url = base + "/objects/" + release.objects().front().rel();

  const auto curl_file = temp.path() / "curl.out";
  // sha256sum runs only if curl succeeded (&&), and its output is discarded, so the measured time
  // is just download plus digest.
  const std::string command = "curl -s -o '" + curl_file.string() + "' '" + url +
                              "' && sha256sum '" + curl_file.string() + "' >/dev/null";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::cerr << "curl or sha256sum failed\n";
    return 1;
  }
  const double tools = seconds_since(start);
  std::filesystem::remove(curl_file);

  asio::io_context ioc;
  // Without the guard, run() could return while nothing is queued. Resetting it after the download
  // lets the runners finish so their joins return.
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> runners;
  for (int i = 0; i < 2; ++i) runners.emplace_back([&] { ioc.run(); });
  auto core =
      tessaron::bench::bench_core(ioc.get_executor(), temp.path(), base, signer.public_hex());
  if (!core) {
    std::cerr << core.error().display() << "\n";
    return 1;
  }
  (*core)->endpoint_pool().set_current_base_url(base);
  const auto program = temp.path() / "app" / "tessaron";
  ts::write_file(program, "old");
  // Counts progress callbacks; the total is printed as the number of progress values.
  std::uint64_t chunks = 0;
  UpdateRun run{**core, "2.0.4", [&] { return InstallTarget::executable(program); },
                [&](const UpdateProgress&) { ++chunks; }};
  start = std::chrono::steady_clock::now();
  // use_future with get() blocks main until the coroutine finishes on the runner threads; main
  // never runs the io_context itself.
  auto installed =
      asio::co_spawn(ioc, download_and_install_update(std::move(run)), asio::use_future).get();
  const double ours = seconds_since(start);
  work.reset();
  for (auto& r : runners) r.join();
  if (!installed) {
    std::cerr << "update failed: " << installed.error().display() << "\n";
    return 1;
  }
  // With the default size, mib is 209,715,200 / 1,048,576 = 200.
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("%zu bytes, SHA-256\n", size);
  std::printf("curl -o + sha256sum: %.3f s  %.0f MiB/s\n", tools, mib / tools);
  std::printf("apply_update core:   %.3f s  %.0f MiB/s  (%llu progress values)\n", ours, mib / ours,
              static_cast<unsigned long long>(chunks));
  // Above 1 means the update was faster than the pair: for example, 2.0 s / 1.0 s prints 2.00x.
  std::printf("throughput ratio %.2fx of the pair\n", tools / ours);
  return 0;
}
