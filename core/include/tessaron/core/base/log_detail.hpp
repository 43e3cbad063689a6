// The building blocks of the log facility in log.hpp: the filter, the line formatter, the
// bounded line queue and the file handling at start. Modules log through log.hpp; this header
// exists so that tests and benchmarks can reach each piece on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/base/log.hpp"

namespace tessaron::core::log::detail {

// The target of the lines of start-up, set-up and the log facility itself.
inline constexpr std::string_view kLibTarget = "tessaron_lib";
inline constexpr std::string_view kDefaultFilter = "info,tessaron_lib=debug,tessaron_core=debug";
inline constexpr std::size_t kQueueCapacity = 128'000;
// launcher.log is rotated at start when it is larger than this.
inline constexpr std::uint64_t kRotateThreshold = 4'194'304;
inline constexpr std::string_view kLogFileName = "launcher.log";
inline constexpr std::string_view kPreviousLogFileName = "launcher.previous.log";

// Filter directives separated by commas: a level alone ("warn") sets the default for every
// target, "target=level" sets it for a target and the module paths below it ("a" covers "a"
// and "a::b", not "ab"); the longest matching target wins. Levels: off, error, warn, info,
// debug, trace (any case). Targets that no directive covers and no default admits are off.
class Filter {
 public:
  // None when any directive does not parse, or when there is no directive at all.
  static std::optional<Filter> parse(std::string_view directives);
  // "info,tessaron_lib=debug,tessaron_core=debug".
  static Filter default_filter();
  // TESSARON_LOG when it is set, valid UTF-8 and parses; else the default filter.
  static Filter from_env();

  bool admits(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    std::uint8_t max_level;  // 0 = off, else the highest Level admitted
  };
  std::optional<std::uint8_t> default_level_;
  std::vector<Directive> directives_;
};

enum class Layer : std::uint8_t { File, Console };

// One log line without its line feed. The file layer writes the target and never colour
// codes; the console layer leaves the target out and colours when `colour` is set.
std::string format_line(Layer layer, bool colour, std::chrono::system_clock::time_point when,
                        Level level, std::string_view target, std::string_view message,
                        std::span<const Field> fields);

// "2026-12-14T15:18:10.123456Z".
std::string format_timestamp(std::chrono::system_clock::time_point when);

// Whether the console colours its lines, from the value of NO_COLOR (null when unset).
bool console_colour(const char* no_color);

// Lines waiting for the writer thread. A push never waits for the writer: when `capacity`
// lines are already waiting, or the queue is closed, the new line is dropped.
class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity = kQueueCapacity) : capacity_(capacity) {}

  // False when the line was dropped.
  bool try_push(std::string line);
  // Waits until lines are waiting or the queue is closed, then moves every waiting line into
  // `out` (replacing its content). False once the queue is closed and empty.
  bool wait_pop_all(std::vector<std::string>& out);
  // Wakes the writer; lines already waiting can still be taken, new ones are dropped.
  void close();
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  bool writer_waiting_ = false;
};

// Renames launcher.log in `folder` to launcher.previous.log (replacing it) when it is larger
// than kRotateThreshold. Returns whether it did; every failure is ignored.
bool rotate_log_at_start(const std::filesystem::path& folder);

}  // namespace tessaron::core::log::detail
