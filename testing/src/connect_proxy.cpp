// The CONNECT proxy: one coroutine per client connection reads the request head, connects to
// the target and relays until either side closes.
#include "tessaron/testing/connect_proxy.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>

namespace tessaron::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Runs its own io_context on one thread. `ioc` must be declared before `work` and `acceptor`,
// because both are built from it and must be destroyed before it.
struct ConnectProxy::Impl {
  Impl() : work(asio::make_work_guard(ioc)), acceptor(ioc) {
    // Port 0 lets the system pick a free loopback port; the chosen port is read back after listen.
    const tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(where.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(where);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Spawned before the thread starts, so the first accept is already queued when run begins.
    asio::co_spawn(ioc, accept_loop(), asio::detached);
    thread = std::thread([this] { ioc.run(); });
  }

  // Dropping the work guard and stopping abandons every pending coroutine, including open tunnels.
  // Then the thread is joined before the members go.
  ~Impl() {
    work.reset();
    ioc.stop();
    thread.join();
  }

  asio::io_context ioc;
  // Keeps ioc.run from returning while no operation is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> targets;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket client =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // A failed accept is skipped unless the acceptor has closed, which ends the loop.
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      asio::co_spawn(ioc, serve(std::move(client)), asio::detached);
    }
  }

  // Write errors are ignored. The half-close lets the client see the end of the response.
  static asio::awaitable<void> answer(tcp::socket& socket, std::string_view head) {
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer(head),
                               asio::redirect_error(asio::use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  asio::awaitable<void> serve(tcp::socket client) {
    boost::system::error_code ec;
    asio::streambuf head;
    co_await asio::async_read_until(client, head, "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const std::string received(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    const std::string line = received.substr(0, received.find("\r\n"));
    // "CONNECT host:port HTTP/1.1"
    const auto first_space = line.find(' ');
    // For "CONNECT host.test:443 HTTP/1.1" the spaces fall at 7 and 22, giving the target
    // "host.test:443".
    const auto second_space = line.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos ||
        line.substr(0, first_space) != "CONNECT") {
      co_await answer(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      co_return;
    }
    const std::string target = line.substr(first_space + 1, second_space - first_space - 1);
    {
      std::lock_guard lock(mutex);
      // Recorded before resolving, so targets() also lists requests that end in 502.
      targets.push_back(target);
    }
    // rfind so that the last colon separates the port.
    const auto colon = target.rfind(':');
    tcp::socket upstream(ioc);
    if (colon != std::string::npos) {
      tcp::resolver resolver(ioc);
      auto found =
          co_await resolver.async_resolve(target.substr(0, colon), target.substr(colon + 1),
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) {
        co_await asio::async_connect(upstream, found,
                                     asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    // A target without a port, a failed resolve or a failed connect all give 502.
    if (colon == std::string::npos || ec) {
      co_await answer(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      co_return;
    }
    // Whatever the client sent after the head belongs to the tunnel.
    const std::string rest = received.substr(received.find("\r\n\r\n") + 4);
    constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(kEstablished),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!rest.empty()) {
      co_await asio::async_write(upstream, asio::buffer(rest),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
    // Shared so that both sockets live until both pump coroutines have finished.
    auto sockets = std::make_shared<std::pair<tcp::socket, tcp::socket>>(std::move(client),
                                                                         std::move(upstream));
    asio::co_spawn(ioc, pump(sockets, true), asio::detached);
    asio::co_spawn(ioc, pump(sockets, false), asio::detached);
  }

  // Copies one direction until it ends, then ends the other side's sending half.
  static asio::awaitable<void> pump(std::shared_ptr<std::pair<tcp::socket, tcp::socket>> sockets,
                                    bool to_upstream) {
    tcp::socket& from = to_upstream ? sockets->first : sockets->second;
    tcp::socket& to = to_upstream ? sockets->second : sockets->first;
    std::array<char, 16384> buffer{};
    for (;;) {
      boost::system::error_code ec;
      // Up to 16 KiB per read. Data that arrives is written on before the read error is acted on.
      const std::size_t n = co_await from.async_read_some(
          asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
      if (n > 0) {
        boost::system::error_code write_ec;
        co_await asio::async_write(to, asio::buffer(buffer.data(), n),
                                   asio::redirect_error(asio::use_awaitable, write_ec));
        if (write_ec) ec = write_ec;
      }
      if (ec) {
        boost::system::error_code ignored;
        // Half-closes only the other side's sending direction. The opposite pump keeps relaying
        // until its own read ends, so each side sees the other's end of stream.
        to.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {}
ConnectProxy::~ConnectProxy() = default;

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::uint16_t ConnectProxy::port() const {
  return impl_->port;
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock, since serve appends from the io thread.
  return impl_->targets;
}

}  // namespace tessaron::testing
