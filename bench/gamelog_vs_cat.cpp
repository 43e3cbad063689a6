// How much the console holds the game back: a producer writes 2,000,000 game-style lines of
// about 120 bytes (tagged, untagged, coloured and Cyrillic) into a pipe as fast as it can, once
// drained by the launcher's output pump into the game log (decode, mask, classify, append, with
// a taker every 60 ms that takes the new lines and writes their event JSON), once by
// `cat > /dev/null`. Prints the producer's time of both and their ratio (goal: at most 1.5), then
// the cost of one 60 ms batch and of a full snapshot of 50,000 lines with its JSON.
//
//   gamelog_vs_cat [lines]
#include <fcntl.h>
#include <unistd.h>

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

double with_pump(const std::string& block, std::size_t block_lines, std::size_t lines) {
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
  std::thread pump_thread([&] { io.run(); });
  std::atomic<bool> done{false};
  std::thread taker([&] {
    while (!done.load()) {
      core::GameLogEvent event;
      {
        std::lock_guard lock(game_log->mutex);
        event.lines = game_log->log.take_unflushed_lines();
        event.session = game_log->log.session();
      }
      if (!event.lines.empty()) (void)core::serialize_game_log_event(event).dump();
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

template <class F>
double seconds_of(F&& f) {
  const auto begin = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  constexpr std::size_t kBlockLines = 10'000;
  const std::string block = make_block(kBlockLines);
  std::printf("%zu lines of about %zu bytes\n", lines, block.size() / kBlockLines);

  const double cat = with_cat(block, kBlockLines, lines);
  const double pump = with_pump(block, kBlockLines, lines);
  std::printf("producer, cat > /dev/null drains: %.3f s\n", cat);
  std::printf("producer, the launcher's pump drains: %.3f s (%.0f lines/s)\n", pump,
              static_cast<double>(lines) / pump);
  std::printf("ratio pump / cat: %.2f (goal: at most 1.50)\n", pump / cat);

  // One batch of the ticker: the lines of 60 ms at the pump's rate.
  const auto batch = static_cast<std::size_t>(static_cast<double>(lines) / pump * 0.060);
  core::GameLog log;
  log.reset_game_log("bench");
  std::string_view rest(block);
  const auto fill = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (rest.empty()) rest = block;
      const std::size_t end = rest.find('\n');
      log.append_game_line(core::OutputStream::Out,
                           core::decode_game_output_line(rest.substr(0, end)));
      rest.remove_prefix(end + 1);
    }
  };
  fill(batch);
  std::vector<core::LogLine> taken;
  const double take = seconds_of([&] { taken = log.take_unflushed_lines(); });
  const double take_json = seconds_of([&] {
    (void)core::serialize_game_log_event({1, taken}).dump();
  });
  std::printf("take_unflushed_lines of a 60 ms batch (%zu lines): %.3f ms, its JSON %.3f ms\n",
              taken.size(), take * 1e3, take_json * 1e3);

  fill(core::kGameLogLineLimit);
  core::GameLogSnapshot snapshot;
  const double snap = seconds_of([&] { snapshot = log.game_log_snapshot(); });
  std::size_t json_bytes = 0;
  const double snap_json =
      seconds_of([&] { json_bytes = core::serialize_game_log_snapshot(snapshot).dump().size(); });
  std::printf(
      "game_console_snapshot of %zu lines: %.3f ms under the lock, JSON (%zu bytes) %.3f ms\n",
      snapshot.lines.size(), snap * 1e3, json_bytes, snap_json * 1e3);
  return 0;
}
