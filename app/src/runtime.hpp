// The asynchronous runtime that task commands and background work run on: an io_context served
// by a few worker threads, and a separate pool for blocking jobs (files, the credential store)
// so that they never hold up a worker or the UI thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace tessaron::app {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 3, std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }
  // Whether the calling thread is one of the workers.
  bool on_worker() const;

  // Lets the running work end, then joins every thread; later work is dropped.
  void stop();

 private:
  mutable boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace tessaron::app
