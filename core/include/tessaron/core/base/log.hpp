// The process-wide structured log: levels, targets, name=value fields, the filter from
// TESSARON_LOG, a file layer written by one background thread through a bounded queue that
// drops new lines when full, and a console layer on standard output. Any thread may log.
//
//   log::info(kLogTarget, "Tessaron launcher starting", log::text("version", "2.0.4"));
//
// Each module keeps its target as a constant: `constexpr std::string_view kLogTarget =
// "tessaron_core::transport";`. Before init_logging nothing is written anywhere.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessaron::core::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// One named field, already rendered as it appears after "name=".
struct Field {
  std::string name;
  std::string value;
  friend bool operator==(const Field&, const Field&) = default;
};

// A text field: written in double quotes with escapes.
Field text(std::string_view name, std::string_view value);
// A displayable value (a path, an error text, a label): written plainly.
Field display(std::string_view name, std::string_view value);
Field path(std::string_view name, const std::filesystem::path& value);
Field flag(std::string_view name, bool value);
template <class T>
  requires std::integral<T> || std::floating_point<T>
Field num(std::string_view name, T value) {
  if constexpr (std::same_as<T, bool>) {
    return Field{std::string(name), value ? "true" : "false"};
  } else {
    // The shortest text that reads back as the same value ("0.25", not "0.250000").
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return Field{std::string(name), std::string(buf, end)};
  }
}

// A log event kept as a value, for lines that must be written later (start-up holds back the
// outcome of the folder move until logging runs) and for tests that look at what was logged.
struct Record {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  friend bool operator==(const Record&, const Record&) = default;
};

// Whether the installed filter admits this level for this target; false before init_logging.
bool enabled(Level level, std::string_view target);
// Writes the event to both layers when the filter admits it; never blocks on the disk.
void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields = {});
void emit(const Record& record);

template <class... F>
void error(std::string_view target, std::string_view message, F&&... fields) {
  if (!enabled(Level::Error, target)) return;
  const Field fs[] = {Field{}, Field(std::forward<F>(fields))...};
  emit(Level::Error, target, message, std::span<const Field>(fs).subspan(1));
}
template <class... F>
void warn(std::string_view target, std::string_view message, F&&... fields) {
  if (!enabled(Level::Warn, target)) return;
  const Field fs[] = {Field{}, Field(std::forward<F>(fields))...};
  emit(Level::Warn, target, message, std::span<const Field>(fs).subspan(1));
}
template <class... F>
void info(std::string_view target, std::string_view message, F&&... fields) {
  if (!enabled(Level::Info, target)) return;
  const Field fs[] = {Field{}, Field(std::forward<F>(fields))...};
  emit(Level::Info, target, message, std::span<const Field>(fs).subspan(1));
}
template <class... F>
void debug(std::string_view target, std::string_view message, F&&... fields) {
  if (!enabled(Level::Debug, target)) return;
  const Field fs[] = {Field{}, Field(std::forward<F>(fields))...};
  emit(Level::Debug, target, message, std::span<const Field>(fs).subspan(1));
}

// Keeps the file layer alive; releasing it writes out the queued lines and stops the writer.
class LogGuard {
 public:
  struct Impl;
  explicit LogGuard(std::unique_ptr<Impl> impl);
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();

 private:
  std::unique_ptr<Impl> impl_;
};

// Creates the folder, rotates launcher.log at start, installs the filter, both layers and the
// fatal-error hook as the process-wide default, and writes "launcher log started at <path>".
// None when the folder cannot be created (the process then runs without logging).
[[nodiscard]] std::optional<LogGuard> init_logging(const std::filesystem::path& folder);

// Logs ERROR "panic: <file>:<line>:<column>: <message>" (target tessaron_lib), writes out the
// file layer and ends the process with exit code 101. After init_logging, std::terminate (an
// uncaught exception among them) ends the same way, with "panic: uncaught exception: <text>".
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// The end of a log file for a report: at most `max` bytes, invalid UTF-8 replaced by U+FFFD,
// and, when something was cut off, everything up to the first line feed dropped.
[[nodiscard]] std::expected<std::string, std::error_code> read_log_tail(
    const std::filesystem::path& file, std::uint64_t max);

// Test support: while a CaptureScope lives, every admitted record is copied into it as well.
// `filter` replaces the process filter for the scope's lifetime (directives as TESSARON_LOG);
// the layers need not be installed.
class CaptureScope {
 public:
  explicit CaptureScope(std::string_view filter = "trace");
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
  ~CaptureScope();
  std::vector<Record> records() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaron::core::log
