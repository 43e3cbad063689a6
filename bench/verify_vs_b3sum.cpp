// The full check of an installed build of 2,000 files (1 GiB in all) beside
// `b3sum --num-threads <cores>` over the same files, and the quick check of a build of 10,000
// files (300 jars of 256 KiB, the rest small assets) beside b3sum over the jars that the quick
// check hashes; every file in the page cache for both. Printed as ratios of throughput (above 1:
// ours is faster) and times, best of three, measured in one run.
//
//   verify_vs_b3sum [files] [bytes per file]
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "bench_util.hpp"
#include "installed_build.hpp"
#include "tessaron/core/builds/object_path.hpp"
#include "tessaron/core/repair/verify.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace fs = std::filesystem;
namespace ts = tessaron::testing;
using namespace tessaron::core;
using tessaron::bench::BuildMaker;
using tessaron::bench::content_of;
using tessaron::bench::seconds_since;

namespace {

double best_of_three(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// b3sum over the listed files of `build`, its output dropped.
double b3sum_seconds(const fs::path& build, const fs::path& list, unsigned threads) {
  const std::string command = "cd '" + build.string() + "' && xargs -a '" + list.string() +
                              "' b3sum --num-threads " + std::to_string(threads) +
                              " -- > /dev/null";
  return best_of_three([&] {
    if (std::system(command.c_str()) != 0) {
      std::cerr << "b3sum failed\n";
      std::exit(1);
    }
  });
}

void write_list(const fs::path& list, const InstalledMap& record,
                const std::function<bool(const std::string&)>& keep) {
  std::ofstream out(list);
  for (const auto& [path, entry] : record) {
    if (keep(path)) out << path << '\n';
  }
}

// The best time of the check of `build` in `mode`; ends the run when it finds a broken file.
double check_seconds(const fs::path& build, VerifyMode mode) {
  std::size_t broken = 0;
  const double best = best_of_three(
      [&] { broken = verify_installed(build, build / ".tessaron", mode).value().size(); });
  if (broken != 0) {
    std::cerr << "the check found " << broken << " broken file(s)\n";
    std::exit(1);
  }
  return best;
}

void warm(const fs::path& build) {
  const std::string command = "find '" + build.string() + "' -type f -exec cat {} + > /dev/null";
  (void)std::system(command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const std::size_t size =
      argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (std::size_t{1} << 30) / 2000;
  // The cores this process may run on, as `nproc` counts them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? std::max(1, CPU_COUNT(&allowed))
                             : std::max(1u, std::thread::hardware_concurrency());
  ts::TempDir temp;

  BuildMaker full{temp.path() / "objects", temp.path() / "games/full", {}};
  for (std::size_t i = 0; i < files; ++i) {
    full.add("mods/f" + std::to_string(i) + ".jar", content_of(size, static_cast<unsigned>(i)));
  }
  full.finish();
  write_list(temp.path() / "full.list", full.record, [](const std::string&) { return true; });
  warm(full.build);
  const double ours = check_seconds(full.build, VerifyMode::Full);
  const double theirs = b3sum_seconds(full.build, temp.path() / "full.list", cores);
  const double gib = static_cast<double>(files * size) / (1 << 30);
  std::printf(
      "full verify, %zu files, %.2f GiB: %.3f s (%.2f GiB/s); b3sum --num-threads %u: "
      "%.3f s; throughput ratio %.2fx\n",
      files, gib, ours, gib / ours, cores, theirs, theirs / ours);

  BuildMaker quick{temp.path() / "objects", temp.path() / "games/quick", {}};
  tessaron::bench::add_quick_build(quick);
  write_list(temp.path() / "jars.list", quick.record,
             [](const std::string& p) { return hashing_due(VerifyMode::Quick, p); });
  warm(quick.build);
  const double quick_time = check_seconds(quick.build, VerifyMode::Quick);
  const double jars = b3sum_seconds(quick.build, temp.path() / "jars.list", cores);
  std::printf(
      "quick verify, %zu files: %.1f ms; b3sum --num-threads %u over its jars: %.1f ms; "
      "ratio %.2fx\n",
      quick.record.size(), quick_time * 1e3, cores, jars * 1e3, jars / quick_time);
  return 0;
}
