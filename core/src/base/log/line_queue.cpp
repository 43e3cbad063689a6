#include "tessaron/core/base/log_detail.hpp"

namespace tessaron::core::log::detail {

bool LineQueue::try_push(std::string line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || lines_.size() >= capacity_) return false;
    lines_.push_back(std::move(line));
    // A writer that is busy writing comes back for this line by itself; waking is needed only
    // when it sleeps, and then only once.
    wake = writer_waiting_;
    writer_waiting_ = false;
  }
  if (wake) ready_.notify_one();
  return true;
}

bool LineQueue::wait_pop_all(std::vector<std::string>& out) {
  out.clear();
  std::unique_lock lock(mutex_);
  while (!closed_ && lines_.empty()) {
    writer_waiting_ = true;
    ready_.wait(lock);
  }
  writer_waiting_ = false;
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
