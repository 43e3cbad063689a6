// Placeholder until the real log facility lands: keeps the API linkable, writes nothing.
#include <cstdlib>
#include <mutex>

#include "tessaron/core/log.hpp"

namespace tessaron::core::log {

// Records captured by one scope, shared between the scope and g_capture and guarded by their own
// mutex.
struct CaptureScope::State {
  std::mutex mutex;
  std::vector<Record> records;
};
namespace {
// g_mutex guards g_capture, the capture that emit currently writes into; it is null when no scope
// is active.
std::mutex g_mutex;
std::shared_ptr<CaptureScope::State> g_capture;
}  // namespace

// Wraps the value in double quotes without escaping, so text("k", "a") stores "\"a\"".
Field text(std::string_view name, std::string_view value) {
  return Field{std::string(name), "\"" + std::string(value) + "\""};
}
Field display(std::string_view name, std::string_view value) {
  return Field{std::string(name), std::string(value)};
}
Field path(std::string_view name, const std::filesystem::path& value) {
  return display(name, value.string());
}
Field flag(std::string_view name, bool value) {
  return Field{std::string(name), value ? "true" : "false"};
}
// Ignores level and target: it is true exactly while a capture is installed.
bool enabled(Level, std::string_view) {
  std::lock_guard lock(g_mutex);
  return g_capture != nullptr;
}
void emit(const Record& record) {
  std::lock_guard lock(g_mutex);
  // Without a capture, the record is dropped; otherwise it is copied in under both locks, g_mutex
  // first.
  if (!g_capture) return;
  std::lock_guard inner(g_capture->mutex);
  g_capture->records.push_back(record);
}
void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields) {
  emit(Record{level, std::string(target), std::string(message), {fields.begin(), fields.end()}});
}
struct LogGuard::Impl {};
LogGuard::LogGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogGuard::LogGuard(LogGuard&&) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&&) noexcept = default;
LogGuard::~LogGuard() = default;
std::optional<LogGuard> init_logging(const std::filesystem::path&) {
  return std::nullopt;
}
// Ends the process at once with status 101; std::_Exit runs no destructors or exit handlers.
void panic(std::string_view, std::source_location) {
  std::_Exit(101);
}
std::expected<std::string, std::error_code> read_log_tail(const std::filesystem::path&,
                                                          std::uint64_t) {
  // Always fails with not_supported, whatever the path and size.
  return std::unexpected(std::make_error_code(std::errc::not_supported));
}
// Installs this scope's state as the global capture, replacing any capture already installed.
CaptureScope::CaptureScope(std::string_view) : state_(std::make_shared<State>()) {
  std::lock_guard lock(g_mutex);
  g_capture = state_;
}
CaptureScope::~CaptureScope() {
  std::lock_guard lock(g_mutex);
  // Clears the global capture, after which enabled returns false and emit drops records.
  g_capture.reset();
}
// Returns a copy taken under the state's own mutex, so it does not block on g_mutex.
std::vector<Record> CaptureScope::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

}  // namespace tessaron::core::log
