#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "base/log/dispatch.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core::log {

namespace {

constexpr int kPanicExitCode = 101;

[[noreturn]] void die(std::string_view details) {
  // A second fatal error while this thread reports the first (memory exhausted, say) ends the
  // process at once instead of recursing.
  thread_local bool dying = false;
  if (dying) ::_exit(kPanicExitCode);
  dying = true;
  std::string message = "panic: ";
  message.append(details);
  emit(Level::Error, detail::kLibTarget, message);
  // The writer thread must put the line on the disk before the process goes.
  if (auto file = detail::installed_file_layer()) file->stop();
  ::_exit(kPanicExitCode);
}

[[noreturn]] void on_terminate() {
  const std::exception_ptr current = std::current_exception();
  if (!current) die("std::terminate called without an active exception");
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    die("uncaught exception: " + error_chain_text(e));
  } catch (...) {
    die("uncaught exception of a type that is not std::exception");
  }
}

bool colour_from_env() {
  const char* value = std::getenv("NO_COLOR");
  // A value that is not valid UTF-8 counts as unset.
  if (value != nullptr && !utf8::is_valid(value)) value = nullptr;
  return detail::console_colour(value);
}

}  // namespace

struct LogGuard::Impl {
  std::shared_ptr<detail::FileLayer> file;
  ~Impl() {
    if (!file) return;
    detail::detach_file_layer(file.get());
    file->stop();
  }
};

LogGuard::LogGuard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogGuard::LogGuard(LogGuard&&) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&&) noexcept = default;
LogGuard::~LogGuard() = default;

std::optional<LogGuard> init_logging(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return std::nullopt;

  detail::rotate_log_at_start(folder);
  auto file_path = std::filesystem::absolute(folder / detail::kLogFileName, ec);
  if (ec) file_path = folder / detail::kLogFileName;

  // A folder that exists but whose launcher.log cannot be opened leaves the console alone.
  auto file = detail::FileLayer::open(file_path);
  auto console = std::make_shared<detail::ConsoleLayer>();
  console->colour = colour_from_env();
  detail::install_default(detail::Layers{
      std::make_shared<const detail::Filter>(detail::Filter::from_env()), file, console});
  std::set_terminate(on_terminate);

  info(detail::kLibTarget, "launcher log started at " + file_path.string());
  auto impl = std::make_unique<LogGuard::Impl>();
  impl->file = std::move(file);
  return LogGuard(std::move(impl));
}

void panic(std::string_view message, std::source_location where) {
  std::string details = where.file_name();
  details.append(":");
  details.append(std::to_string(where.line()));
  details.append(":");
  details.append(std::to_string(where.column()));
  details.append(": ");
  details.append(message);
  die(details);
}

}  // namespace tessaron::core::log
