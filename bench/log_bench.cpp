// The cost of a log call seen by the caller: formatting, the filter, the hand-over to the
// file writer, and a call that the filter rejects. The console layer writes to /dev/null so
// that the terminal does not time the benchmark; the report goes to the original output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/log_detail.hpp"

namespace log = tessaron::core::log;

namespace {

constexpr std::string_view kTarget = "tessaron_core::sync";

void BM_FormatFileLine(benchmark::State& state) {
  const log::Field fields[] = {log::text("profile", "survival-1.20"), log::num("files", 1234)};
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(log::detail::format_line(log::detail::Layer::File, false, now,
                                                      log::Level::Info, kTarget,
                                                      "object downloaded", fields));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFileLine);

void BM_InfoWithFileLayer(benchmark::State& state) {
  for (auto _ : state) {
    log::info(kTarget, "object downloaded", log::text("profile", "survival-1.20"),
              log::num("files", 1234));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InfoWithFileLayer)->Threads(1)->Threads(4);

void BM_FilteredOutDebug(benchmark::State& state) {
  for (auto _ : state) {
    log::debug("hyper::client", "not admitted", log::num("bytes", 42));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilteredOutDebug)->Threads(1)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  const int report_fd = ::dup(STDOUT_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  ::close(null_fd);
  std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));

  std::string dir = (std::filesystem::temp_directory_path() / "tessaron-log-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  ::unsetenv("TESSARON_LOG");
  auto guard = log::init_logging(dir);
  if (!guard) return 1;

  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  guard.reset();
  std::filesystem::remove_all(dir);
  benchmark::Shutdown();
  return 0;
}
