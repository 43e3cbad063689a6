// The file layer: launcher.log opened for appending and the one writer thread that empties
// the line queue into it. Callers only push into the queue.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tessaron/core/base/log_detail.hpp"

namespace tessaron::core::log::detail {

class FileLayer {
 public:
  // None when the file cannot be opened for appending.
  static std::shared_ptr<FileLayer> open(const std::filesystem::path& file);
  ~FileLayer();

  // Hands the line (without its line feed) to the writer; drops it when the queue is full.
  void push(std::string line) { queue_.try_push(std::move(line)); }
  // Writes out the waiting lines and stops the writer; later lines are dropped. Safe to call
  // more than once and from any thread, the writer's own included.
  void stop();

 private:
  explicit FileLayer(int fd);
  void run();

  int fd_;
  LineQueue queue_;
  std::thread writer_;
  std::once_flag stopped_;
};

}  // namespace tessaron::core::log::detail
