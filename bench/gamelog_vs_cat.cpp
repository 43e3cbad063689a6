// How much the console holds the game back: a producer writes 2,000,000 game-style lines of
// about 120 bytes (tagged, untagged, coloured and Cyrillic) into a pipe as fast as it can, once
// drained by the launcher's output pump into the game log (decode, mask, classify, append, with
// a taker every 60 ms that takes the new lines and writes their event JSON as the page gets it),
// once by `cat > /dev/null`. Prints the producer's time of both and their ratio, the pump's
// lines a second, then, on a full ring of 50,000 lines, the cost of a 60 ms batch of a flood
// (all 50,000 lines unflushed) under the log's lock and its `game:log` JSON, and the snapshot
// under the lock and its JSON; each figure beside its goal (the median of a few runs).
//
//   gamelog_vs_cat [lines]
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tessaron/core/gamelog/decode.hpp"
#include "tessaron/core/gamelog/game_log.hpp"
#include "tessaron/core/gamelog/game_watch.hpp"
#include "tessaron/platform/child_process.hpp"

namespace {

// The text the shell puts on the page for a JSON value (as its bridge writes every payload).
std::string page_text(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

using Clock = std::chrono::steady_clock;
using namespace tessaron;

constexpr std::string_view kToken =
    "eyJhbGciOiJIUzI1NiJ9.c2Vzc2lvbi10b2tlbi1vZi10aGUtcGxheWVy.c2ln";

// One block of distinct lines of about 120 bytes; the producer writes it over and over.
std::string make_block(std::size_t lines) {
  const char* kinds[] = {
      "[12:34:%02zu] [Render thread/INFO]: Loaded %zu advancements for world minecraft:overworld",
      "\tat net.minecraft.client.renderer.GameRenderer.render(GameRenderer.java:%zu) ~[client:%zu]",
      "\x1B[32m[12:34:%02zu INFO]\x1B[0m: \xC2\xA7"
      "aPlayer%zu joined \xC2\xA7lthe game\xC2\xA7r",
      "[12:34:%02zu] [Server thread/WARN]: Игрок Стив%zu слишком быстро двигается!",
  };
  std::string block;
  char line[256];
  for (std::size_t i = 0; i < lines; ++i) {
    const int n = std::snprintf(line, sizeof line, kinds[i % 4], i % 60, i);
    std::string text(line, static_cast<std::size_t>(n));
    while (text.size() < 119) text += " padding";
    text.resize(119);
    // Keep the Cyrillic line whole: cut only at a character's start.
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 ||
           static_cast<unsigned char>(text.back()) >= 0xC0) {
      text.pop_back();
    }
    block += text;
    block += '\n';
  }
  return block;
}

// Writes `lines` lines from the block into the descriptor; the time until the last is written.
double produce(int fd, const std::string& block, std::size_t block_lines, std::size_t lines) {
  const auto begin = Clock::now();
  for (std::size_t done = 0; done < lines; done += block_lines) {
    std::string_view rest(block);
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) std::abort();
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

double with_cat(const std::string& block, std::size_t block_lines, std::size_t lines) {
  platform::ChildSpec spec;
  spec.program = "cat";
  spec.argv = {"cat"};
  spec.search_path = true;
  spec.stdin_mode = platform::ChildInput::Pipe;
  spec.stdout_mode = platform::ChildOutput::Null;
  auto cat = platform::ChildProcess::start(spec);
  if (!cat) std::abort();
  const double seconds = produce(cat->take_stdin().release(), block, block_lines, lines);
  (void)cat->wait();
  return seconds;
}

// The CPU time of the calling thread.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The producer's time; `pump_cpu` gets the CPU time the pump's thread spent.
double with_pump(const std::string& block, std::size_t block_lines, std::size_t lines,
                 double& pump_cpu) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  auto game_log = std::make_shared<core::LockedGameLog>();
  const std::uint64_t session = game_log->log.reset_game_log("bench");
  boost::asio::io_context io;
  auto pumped = boost::asio::co_spawn(
      io,
      core::pump_game_output(platform::UniqueFd(fds[0]), core::OutputStream::Out, game_log, session,
                             std::string(kToken)),
      boost::asio::use_future);
  // Named, so that a profile can tell the pump from the taker.
  std::thread pump_thread([&] {
    ::pthread_setname_np(::pthread_self(), "pump");
    const double cpu = thread_cpu_seconds();
    io.run();
    pump_cpu = thread_cpu_seconds() - cpu;
  });
  std::atomic<bool> done{false};
  std::thread taker([&] {
    ::pthread_setname_np(::pthread_self(), "taker");
    while (!done.load()) {
      core::GameLogEvent event;
      {
        std::lock_guard lock(game_log->mutex);
        event.lines = game_log->log.take_unflushed_lines();
        event.session = game_log->log.session();
      }
      if (!event.lines.empty()) (void)core::game_log_event_json(event);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  const double seconds = produce(fds[1], block, block_lines, lines);
  pumped.get();
  done = true;
  taker.join();
  pump_thread.join();
  return seconds;
}

// The median time of `runs` runs of `f`, after `prepare` before each (not timed).
template <class P, class F>
double median_seconds(int runs, P&& prepare, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    prepare();
    const auto begin = Clock::now();
    f();
    times.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// One figure beside its goal; `goal` null: a figure without one.
void print_row(const char* what, double value, const char* unit, const char* goal, bool met) {
  std::printf("%-52s %9.3f %-10s", what, value, unit);
  if (goal) std::printf(" goal %-6s %s", goal, met ? "met" : "NOT MET");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  constexpr std::size_t kBlockLines = 10'000;
  constexpr int kRuns = 5;
  const std::string block = make_block(kBlockLines);
  std::printf("%zu lines of about %zu bytes\n", lines, block.size() / kBlockLines);

  const double cat = with_cat(block, kBlockLines, lines);
  double pump_cpu = 0;
  const double pump = with_pump(block, kBlockLines, lines, pump_cpu);
  std::printf("producer, cat > /dev/null drains: %.3f s\n", cat);
  std::printf("producer, the launcher's pump drains: %.3f s\n", pump);
  print_row("ratio pump / cat of the producer's time", pump / cat, "", "<= 1.5", pump / cat <= 1.5);
  const double rate = static_cast<double>(lines) / pump / 1e6;
  print_row("the pump's throughput", rate, "M lines/s", ">= 2", rate >= 2.0);
  // The pump's own CPU time, which depends less on what else the machine runs.
  const double cpu_rate = static_cast<double>(lines) / pump_cpu / 1e6;
  std::printf("the pump's CPU time: %.0f ns a line, %.2f M lines/s of its core\n",
              pump_cpu / static_cast<double>(lines) * 1e9, cpu_rate);

  // A flood: the ring full, and all of it new since the last tick.
  std::vector<std::string> raw;
  for (std::string_view rest(block); !rest.empty();) {
    const std::size_t end = rest.find('\n');
    raw.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  core::LockedGameLog locked;
  core::GameLog& log = locked.log;
  const auto refill = [&] {
    log.reset_game_log("bench");
    for (std::size_t i = 0; i < core::kGameLogLineLimit; ++i) {
      log.append_game_line(core::OutputStream::Out,
                           core::decode_game_output_line(raw[i % raw.size()]));
    }
  };
  core::GameLogEvent event;
  const double take = median_seconds(
      kRuns,
      [&] {
        event = {};  // the ticker's event is a fresh one: nothing of the last goes under the lock
        refill();
      },
      [&] {
        std::lock_guard lock(locked.mutex);
        event.lines = log.take_unflushed_lines();
        event.session = log.session();
      });
  std::size_t batch_bytes = 0;
  const double batch_json = median_seconds(
      kRuns, [] {}, [&] { batch_bytes = core::game_log_event_json(event).size(); });
  const double batch_library = median_seconds(
      kRuns, [] {}, [&] { (void)page_text(core::serialize_game_log_event(event)); });
  std::printf("a batch of %zu lines, %zu bytes of JSON\n", event.lines.size(), batch_bytes);
  print_row("take_unflushed_lines of the batch, under the lock", take * 1e3, "ms", "<= 5",
            take <= 0.005);
  print_row("the batch's game:log JSON", batch_json * 1e3, "ms", "<= 25", batch_json <= 0.025);
  print_row("  reference: the same through the JSON library", batch_library * 1e3, "ms", nullptr,
            true);

  refill();
  core::GameLogSnapshot snapshot;
  const double snap = median_seconds(
      kRuns, [&] { snapshot = {}; },
      [&] {
        std::lock_guard lock(locked.mutex);
        snapshot = log.game_log_snapshot();
      });
  std::size_t snap_bytes = 0;
  const double snap_json = median_seconds(
      kRuns, [] {}, [&] { snap_bytes = core::game_log_snapshot_json(snapshot).size(); });
  const double snap_library = median_seconds(
      kRuns, [] {}, [&] { (void)page_text(core::serialize_game_log_snapshot(snapshot)); });
  std::printf("a snapshot of %zu lines, %zu bytes of JSON\n", snapshot.lines.size(), snap_bytes);
  print_row("game_console_snapshot, under the lock", snap * 1e3, "ms", nullptr, true);
  print_row("game_console_snapshot's JSON", snap_json * 1e3, "ms", "<= 25", snap_json <= 0.025);
  print_row("  reference: the same through the JSON library", snap_library * 1e3, "ms", nullptr,
            true);
  return 0;
}
