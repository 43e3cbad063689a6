// Decode throughput of a realistic manifest (10,000 files, a small feature tree), our codec
// beside libprotobuf's parse of the same bytes, reported in MB/s and as a ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "tessaron/api/v1/manifest.pb.h"
#include "tessaron/core/service/proto/manifest.hpp"

namespace {

// Builds a manifest of 10,000 files with libprotobuf and serializes it, so that both benchmarks
// decode exactly the same bytes.
std::string build_manifest_bytes() {
  tessaron::api::v1::Manifest m;
  m.set_schema_version(1);
  m.set_modpack("duskrpg");
  m.set_version("1.4.2");
  m.set_generated_at_unix_nanos(1'765'000'000'000'000'000);
  std::uint64_t total = 0;
  for (int i = 0; i < 10'000; ++i) {
    auto* f = m.add_files();
    // The folder cycles with i % 4; e.g. i = 6 gives 6 % 4 = 2 and 6 % 97 = 6, so
    // "assets/objects/6/file-6.jar".
    const char* folder = i % 4 == 0   ? "mods"
                         : i % 4 == 1 ? "libraries/org/example"
                         : i % 4 == 2 ? "assets/objects"
                                      : "config";
    f->set_path(std::string(folder) + "/" + std::to_string(i % 97) + "/file-" + std::to_string(i) +
                (i % 4 == 3 ? ".toml" : ".jar"));
    auto* hash = f->mutable_object()->mutable_hash();
    hash->set_algo(tessaron::api::v1::HASH_ALGO_BLAKE3);
    std::string digest(32, '\0');
    // The digest is deterministic: byte k is (i * 131 + k * 7) & 0xff, so for i = 1 and k = 2 it
    // is 145.
    for (int k = 0; k < 32; ++k) digest[k] = static_cast<char>((i * 131 + k * 7) & 0xff);
    hash->set_value(digest);
    // Sizes stay between 1000 and 4,000,999; e.g. i = 1 gives 1000 + 7919 = 8919, and total_size
    // is their sum.
    const std::uint64_t size = 1000 + (static_cast<std::uint64_t>(i) * 7919) % 4'000'000;
    f->mutable_object()->set_size(size);
    total += size;
    if (i % 50 == 0) f->set_executable(true);
    if (i % 4 == 3) f->set_policy(tessaron::api::v1::FILE_POLICY_USER);
  }
  m.set_total_size(total);
  m.mutable_fetch_tuning()->set_max_parallel(8);
  // Five groups of four options with ten files each make 200 optional paths; g * 40 + o * 10 + k
  // numbers them 0 to 199 without repeats, e.g. g = 1, o = 2, k = 3 gives 63.
  for (int g = 0; g < 5; ++g) {
    auto* group = m.mutable_features()->add_groups();
    group->set_id("group" + std::to_string(g));
    group->set_title("Группа " + std::to_string(g));
    for (int o = 0; o < 4; ++o) {
      auto* option = group->add_options();
      option->set_id("option" + std::to_string(o));
      option->set_title("Вариант " + std::to_string(o));
      for (int k = 0; k < 10; ++k)
        option->add_files("mods/optional/" + std::to_string(g * 40 + o * 10 + k) + ".jar");
    }
  }
  for (int k = 0; k < 20; ++k) m.add_jvm_args("-Dexample.option" + std::to_string(k) + "=true");
  for (int k = 0; k < 150; ++k)
    m.add_classpath("libraries/org/example/lib" + std::to_string(k) + ".jar");
  m.set_main_class("net.example.client.Main");
  return m.SerializeAsString();
}

// The static is built on the first call, inside the first benchmark but before its timed loop, and
// the reporter reuses it for the size it prints.
const std::string& manifest_bytes() {
  static const std::string bytes = build_manifest_bytes();
  return bytes;
}

void BM_OurDecodeManifest(benchmark::State& state) {
  const auto& bytes = manifest_bytes();
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (auto _ : state) {
    auto manifest = tessaron::core::proto::decode_manifest(data);
    if (!manifest) state.SkipWithError(manifest.error().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  // Setting the bytes processed makes the library add the bytes_per_second counter that
  // RatioReporter reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OurDecodeManifest);

void BM_LibprotobufParseManifest(benchmark::State& state) {
  const auto& bytes = manifest_bytes();
  for (auto _ : state) {
    // A fresh message each iteration makes every parse start empty, so its allocations are timed
    // like the codec's.
    tessaron::api::v1::Manifest manifest;
    if (!manifest.ParseFromString(bytes)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LibprotobufParseManifest);

// Prints the two throughputs as a ratio after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Saves each run's bytes_per_second under its benchmark name before the table is printed.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // operator[] yields 0 for a benchmark that did not run; the ratio then prints 0 rather than
    // dividing by zero, and above 1 means the codec is faster.
    const double ours = rates_["BM_OurDecodeManifest"];
    const double reference = rates_["BM_LibprotobufParseManifest"];
    std::printf("manifest of %zu bytes: ours %.1f MB/s, libprotobuf %.1f MB/s, ratio %.2f\n",
                manifest_bytes().size(), ours / 1e6, reference / 1e6,
                reference > 0 ? ours / reference : 0.0);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Passing the custom reporter replaces the default console one, so the ratio line follows the
  // table.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
