/*
 * Each worker thread runs the shared io_context, and the work guard keeps run() from returning
 * while its queue is empty. stop() then ends both pools in a fixed order.
 */
#include "runtime.hpp"

#include <algorithm>

namespace tessaron::app {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : io_(static_cast<int>(std::max<std::size_t>(workers, 1))),
      work_(boost::asio::make_work_guard(io_)),
      blocking_(std::max<std::size_t>(blocking_threads, 1)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  stop();
}

bool Runtime::on_worker() const {
  return io_.get_executor().running_in_this_thread();
}

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  // Dropping the guard and stopping io_ first lets every worker's run() return, so these joins do
  // not hang.
  for (auto& worker : workers_) worker.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace tessaron::app
