/*
 * Appends log lines to a file through one background thread started at construction. push only
 * queues a line. The writer takes whole batches from the queue until the queue is closed. stop
 * closes the queue and joins the thread, and the destructor calls stop before closing the
 * descriptor. rotate_log_at_start moves an oversized log aside before a run.
 */
#include "base/log/file_layer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessaron::core::log::detail {

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a full disk or a closed file: the lines are lost, the caller goes on
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::shared_ptr<FileLayer> FileLayer::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<FileLayer>(new FileLayer(fd));
}

FileLayer::FileLayer(int fd) : fd_(fd) {
  writer_ = std::thread([this] { run(); });
}

FileLayer::~FileLayer() {
  // Stopping first lets the writer finish its last batch before the descriptor is closed under it.
  stop();
  ::close(fd_);
}

void FileLayer::run() {
  std::vector<std::string> batch;
  std::string buffer;
  while (queue_.wait_pop_all(batch)) {
    buffer.clear();
    // Each batch is joined into one buffer so it goes out in a single write loop.
    for (const std::string& line : batch) {
      buffer.append(line);
      buffer.push_back('\n');
    }
    write_all(fd_, buffer);
  }
}

void FileLayer::stop() {
  std::call_once(stopped_, [this] {
    queue_.close();
    if (writer_.get_id() == std::this_thread::get_id()) {
      // Stopped from the writer itself (a fatal error while writing): nothing to wait for.
      writer_.detach();
      return;
    }
    writer_.join();
  });
}

bool rotate_log_at_start(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto current = folder / kLogFileName;
  const auto size = std::filesystem::file_size(current, ec);
  // A missing or unreadable file and one at or under the threshold are left alone; true only when
  // the rename succeeded.
  if (ec || size <= kRotateThreshold) return false;
  std::filesystem::rename(current, folder / kPreviousLogFileName, ec);
  return !ec;
}

}  // namespace tessaron::core::log::detail
