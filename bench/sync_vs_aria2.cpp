// A fresh sync of a build of 2,000 files (1 GiB in all) from the test service on loopback,
// beside aria2c -j8 -x1 fetching the same objects from the same service, and a re-sync of the
// unchanged build; printed as ratios against aria2c's time, measured in one run.
//
//   sync_vs_aria2 [files] [bytes per file]
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "bench_core.hpp"
#include "bench_util.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/core/sync/sync_task.hpp"
#include "tessaron/testing/manifest_builder.hpp"
#include "tessaron/testing/object_faults.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace asio = boost::asio;
namespace ts = tessaron::testing;
using namespace tessaron::core;

using tessaron::bench::content_of;
using tessaron::bench::seconds_since;

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const std::size_t size =
      argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (std::size_t{1} << 30) / 2000;
  ts::TempDir temp;
  ts::TestService service;
  const std::size_t endpoint = service.add_endpoint();
  const ts::TestSigner signer;
  // The objects are files on disk that the service reads per request: a set this size is not
  // held in memory.
  ts::ManifestBuilder builder;
  const auto sources = temp.path() / "sources";
  std::filesystem::create_directories(sources);
  for (std::size_t i = 0; i < files; ++i) {
    const auto source = sources / ("f" + std::to_string(i));
    ts::write_file(source, content_of(size, static_cast<unsigned>(i)));
    builder.file_from_disk("mods/f" + std::to_string(i) + ".jar", source);
  }
  ts::FaultyObjects objects(service, endpoint);
  builder.put_objects(objects);
  service.script_connect(endpoint, "GetManifest", builder.reply(signer));
  const std::string base = service.base_url(endpoint);

  // aria2c: the same objects, eight at a time, one connection each.
  const auto aria_dir = temp.path() / "aria";
  std::filesystem::create_directories(aria_dir);
  {
    std::ofstream list(temp.path() / "urls.txt");
    for (const auto& o : builder.objects()) {
      list << base << "/objects/" << o.algorithm << "/" << o.digest_hex.substr(0, 2) << "/"
           << o.digest_hex.substr(2, 2) << "/" << o.digest_hex << "\n  out=" << o.digest_hex
           << "\n";
    }
  }
  const std::string command =
      "aria2c -q -j8 -x1 --allow-overwrite=true --auto-file-renaming=false "
      "--file-allocation=none -d '" +
      aria_dir.string() + "' -i '" + (temp.path() / "urls.txt").string() + "'";
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::cerr << "aria2c failed (is it installed? scripts/bootstrap installs it)\n";
    return 1;
  }
  const double aria = seconds_since(start);

  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> runners;
  for (int i = 0; i < 3; ++i) runners.emplace_back([&] { ioc.run(); });
  asio::thread_pool blocking(4);
  auto core =
      tessaron::bench::bench_core_state(ioc.get_executor(), temp.path(), base, signer.public_hex());
  if (!core) {
    std::cerr << core.error().display() << "\n";
    return 1;
  }
  const auto sync_once = [&]() {
    SyncEnvironment env{**core, [](const SyncEvent&) {}, blocking.get_executor()};
    return asio::co_spawn(ioc, run_sync(std::move(env), "duskrpg", {}), asio::use_future).get();
  };
  start = std::chrono::steady_clock::now();
  auto fresh_failure = sync_once();
  const double fresh = seconds_since(start);
  start = std::chrono::steady_clock::now();
  auto again_failure = sync_once();
  const double again = seconds_since(start);
  work.reset();
  for (auto& r : runners) r.join();
  if (fresh_failure || again_failure) {
    std::cerr << "sync failed: " << (fresh_failure ? fresh_failure : again_failure)->message
              << "\n";
    return 1;
  }
  std::printf("%zu files, %zu bytes each\n", files, size);
  std::printf("aria2c -j8 -x1: %.3f s\n", aria);
  std::printf("fresh sync:     %.3f s  ratio %.2fx of aria2c\n", fresh, fresh / aria);
  std::printf("re-sync:        %.3f s  ratio %.3fx of aria2c\n", again, again / aria);
  return 0;
}
