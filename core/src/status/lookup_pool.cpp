#include "tessaron/core/status/lookup_pool.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace tessaron::core::status {
namespace {

namespace asio = boost::asio;
using Answer =
    asio::experimental::concurrent_channel<void(boost::system::error_code, LookupResult)>;

constexpr std::string_view kStopped = "the lookup threads have stopped";

// Where a lookup's answer goes. The channel lives in the waiting coroutine, never on a lookup
// thread: a lookup that outlives its deadline may end after the waiter's io_context is gone,
// and a channel sent to or destroyed then would reach the context's freed channel service.
struct Reply {
  std::mutex mutex;
  Answer* answer = nullptr;  // null once the waiter has left
};

struct Job {
  std::string host;
  std::uint16_t port = 0;
  std::shared_ptr<Reply> reply;
};

bool abandoned(const Job& job) {
  std::lock_guard lock(job.reply->mutex);
  return job.reply->answer == nullptr;
}

void deliver(const Job& job, LookupResult result) {
  std::lock_guard lock(job.reply->mutex);
  // The channel has room for the one answer, so this never blocks, waiter or not.
  if (job.reply->answer != nullptr) {
    (void)job.reply->answer->try_send(boost::system::error_code{}, std::move(result));
  }
}

// Marks the lookup as abandoned however the waiting coroutine leaves, before its channel goes.
struct AbandonOnExit {
  std::shared_ptr<Reply> reply;
  ~AbandonOnExit() {
    std::lock_guard lock(reply->mutex);
    reply->answer = nullptr;
  }
};

}  // namespace

struct LookupPool::State {
  Lookup lookup;
  std::size_t max_threads = 1;
  std::chrono::milliseconds idle_life{0};
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopped = false;
};

namespace {

LookupResult run_lookup(const Lookup& lookup, const Job& job) {
  try {
    return lookup(job.host, job.port);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the lookup failed"));
  }
}

void serve(const std::shared_ptr<LookupPool::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    const bool work = state->wake.wait_for(lock, state->idle_life,
                                           [&] { return state->stopped || !state->queue.empty(); });
    --state->idle;
    if (state->stopped || !work) break;
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    // A ping whose deadline passed while its lookup waited for a thread needs no lookup.
    if (abandoned(job)) continue;
    lock.unlock();
    deliver(job, run_lookup(state->lookup, job));
    job = {};
    lock.lock();
  }
  --state->threads;
}

}  // namespace

LookupResult system_lookup(const std::string& host, std::uint16_t port) {
  // The resolver reads a C string; a host with a NUL in it would be looked up cut short.
  if (host.find('\0') != std::string::npos) {
    return std::unexpected(std::string("the host name holds a NUL byte"));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    return std::unexpected(std::string(rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
  }
  SocketAddresses addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    boost::asio::ip::tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    addresses.push_back(endpoint);
  }
  ::freeaddrinfo(list);
  return addresses;
}

LookupPool::LookupPool(std::size_t max_threads, Lookup lookup, std::chrono::milliseconds idle_life)
    : state_(std::make_shared<State>()) {
  state_->lookup = std::move(lookup);
  state_->max_threads = std::max<std::size_t>(max_threads, 1);
  state_->idle_life = idle_life;
}

LookupPool::~LookupPool() {
  std::deque<Job> waiting;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    waiting.swap(state_->queue);
  }
  state_->wake.notify_all();
  for (const Job& job : waiting) deliver(job, std::unexpected(std::string(kStopped)));
}

std::size_t LookupPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::size_t LookupPool::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

asio::awaitable<LookupResult> LookupPool::resolve(std::string host, std::uint16_t port) const {
  const auto executor = co_await asio::this_coro::executor;
  Answer answer(executor, 1);
  Job job{std::move(host), port, std::make_shared<Reply>()};
  job.reply->answer = &answer;
  const AbandonOnExit abandon{job.reply};
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) co_return std::unexpected(std::string(kStopped));
    state_->queue.push_back(std::move(job));
    // Every waiting lookup beyond the idle threads gets a thread of its own, up to the bound.
    if (state_->queue.size() > state_->idle && state_->threads < state_->max_threads) {
      try {
        std::thread([state = state_] { serve(state); }).detach();
        ++state_->threads;
      } catch (const std::system_error&) {
        // No thread now: the lookup waits for a busy one to come free, or for its deadline.
        if (state_->threads == 0) {
          state_->queue.pop_back();
          co_return std::unexpected(std::string("no thread for the lookup"));
        }
      }
    }
  }
  state_->wake.notify_one();
  auto [ec, result] = co_await answer.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ec.message());
  co_return std::move(result);
}

}  // namespace tessaron::core::status
