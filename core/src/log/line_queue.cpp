#include "tessaron/core/log_detail.hpp"

namespace tessaron::core::log::detail {

bool LineQueue::try_push(std::string line) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || lines_.size() >= capacity_) return false;
    was_empty = lines_.empty();
    lines_.push_back(std::move(line));
  }
  // The writer sleeps only on an empty queue, so only the first line needs to wake it.
  if (was_empty) ready_.notify_one();
  return true;
}

bool LineQueue::wait_pop_all(std::vector<std::string>& out) {
  out.clear();
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !lines_.empty(); });
  if (lines_.empty()) return false;
  out.swap(lines_);
  return true;
}

void LineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::size_t LineQueue::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

}  // namespace tessaron::core::log::detail
