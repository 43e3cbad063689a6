/*
 * Holds the process-wide log state in one global behind a shared mutex: the filter and layers set
 * once by install_default, and a stack of test capture scopes. enabled and emit read it under a
 * shared lock, while installing, detaching and opening or closing a capture take the lock
 * exclusively. emit copies the layer and capture pointers out under the lock, then formats, writes
 * and records outside it. While a capture scope is active, its filter replaces the installed one.
 */
#include "base/log/dispatch.hpp"

#include <unistd.h>

#include <cerrno>
#include <shared_mutex>

namespace tessaron::core::log {

// Shared between the scope object and the global, so emit can still append to it after the scope
// has ended.
struct CaptureScope::State {
  detail::Filter filter;
  std::shared_ptr<State> previous;  // the scope this one hides, restored when it ends
  mutable std::mutex mutex;
  std::vector<Record> records;
};

namespace {

using detail::Layer;

struct Global {
  std::shared_mutex mutex;
  bool installed = false;
  detail::Layers layers;
  std::shared_ptr<CaptureScope::State> capture;
};

Global& global() {
  // Never destroyed: threads may still log while the process exits.
  static Global* g = new Global();
  return *g;
}

// Loops on partial writes and retries after EINTR; any other error drops the rest of the line.
void write_console(std::string line) {
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The innermost capture's filter wins over the installed one; null when neither exists, which
// makes enabled and emit drop everything.
const detail::Filter* active_filter(const Global& g) {
  if (g.capture) return &g.capture->filter;
  return g.layers.filter.get();
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  Global& g = global();
  std::shared_lock lock(g.mutex);
  const detail::Filter* filter = active_filter(g);
  return filter != nullptr && filter->admits(level, target);
}

// Copying the shared pointers lets formatting and I/O run without the lock, and a layer detached
// meanwhile stays alive until this call ends.
void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields) {
  Global& g = global();
  std::shared_ptr<detail::FileLayer> file;
  std::shared_ptr<detail::ConsoleLayer> console;
  std::shared_ptr<CaptureScope::State> capture;
  {
    std::shared_lock lock(g.mutex);
    const detail::Filter* filter = active_filter(g);
    if (filter == nullptr || !filter->admits(level, target)) return;
    file = g.layers.file;
    console = g.layers.console;
    capture = g.capture;
  }
  if (file || console) {
    // One timestamp is shared by the file and console lines of the same event.
    const auto now = std::chrono::system_clock::now();
    if (file) {
      file->push(detail::format_line(Layer::File, false, now, level, target, message, fields));
    }
    if (console) {
      write_console(detail::format_line(Layer::Console, console->colour, now, level, target,
                                        message, fields));
    }
  }
  if (capture) {
    // Built before the capture mutex is taken, so the copies happen outside the locked section.
    Record record{level, std::string(target), std::string(message), {fields.begin(), fields.end()}};
    std::lock_guard lock(capture->mutex);
    capture->records.push_back(std::move(record));
  }
}

void emit(const Record& record) {
  emit(record.level, record.target, record.message, record.fields);
}

CaptureScope::CaptureScope(std::string_view filter) : state_(std::make_shared<State>()) {
  // A filter string that fails to parse falls back to the default filter rather than failing the
  // scope.
  state_->filter = detail::Filter::parse(filter).value_or(detail::Filter::default_filter());
  Global& g = global();
  std::unique_lock lock(g.mutex);
  // Stacks scopes: the new one hides the current capture and keeps it alive through previous.
  state_->previous = g.capture;
  g.capture = state_;
}

CaptureScope::~CaptureScope() {
  Global& g = global();
  std::unique_lock lock(g.mutex);
  // Restores the hidden scope only if this one is still the active capture; resetting previous
  // drops this scope's hold on it either way.
  if (g.capture == state_) g.capture = state_->previous;
  state_->previous.reset();
}

std::vector<Record> CaptureScope::records() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy taken under the lock, so callers can inspect it while other threads keep
  // emitting.
  return state_->records;
}

namespace detail {

bool install_default(Layers layers) {
  Global& g = global();
  std::unique_lock lock(g.mutex);
  // Only the first call takes effect; later layers are discarded and the caller sees false.
  if (g.installed) return false;
  g.installed = true;
  g.layers = std::move(layers);
  return true;
}

void detach_file_layer(const FileLayer* file) {
  Global& g = global();
  std::unique_lock lock(g.mutex);
  // Compared by address, so detaching a layer that was already replaced leaves the current one
  // untouched.
  if (g.layers.file.get() == file) g.layers.file.reset();
}

std::shared_ptr<FileLayer> installed_file_layer() {
  Global& g = global();
  std::shared_lock lock(g.mutex);
  return g.layers.file;
}

}  // namespace detail
}  // namespace tessaron::core::log
