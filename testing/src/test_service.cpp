// The service's listeners and connections: Boost.Beast reads each request, the routes pick a
// reply, and the reply is written by hand so that a fault can cut it at any byte.
#include "tessaron/testing/test_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include "routes.hpp"

namespace tessaron::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Everything behind TestService: one thread runs ioc, where each endpoint's accept loop and every
// connection coroutine execute. Public methods run on the caller's thread and take mutex to change
// routes, endpoints or the observer. The coroutines take it only while resolving a reply and
// logging a request.
struct TestService::Impl {
  // One listening socket; index is its position in endpoints and is stamped on every request it
  // receives.
  struct Endpoint {
    Endpoint(asio::io_context& ioc, std::size_t index, EndpointOptions options)
        : index(index), options(std::move(options)), acceptor(ioc) {}
    std::size_t index;
    EndpointOptions options;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    // Incremented on the I/O thread for each accepted socket and read from callers' threads, hence
    // atomic; it is never decremented.
    std::atomic<std::size_t> connections{0};
  };

  // The work guard keeps ioc.run() from returning before any endpoint has given it work.
  explicit Impl(const TestCa* ca) : ca(ca), work(asio::make_work_guard(ioc)) {
    thread = std::thread([this] { ioc.run(); });
  }

  // Releasing the guard and stopping ioc make run() return even while connections are stalled or
  // waiting. Joining first means no handler runs once the members start being destroyed.
  ~Impl() {
    work.reset();
    ioc.stop();
    thread.join();
  }

  // Declared so that the io_context goes after the endpoints' acceptors and before the TLS
  // context that the connections it still holds refer to.
  const TestCa* ca;
  std::unique_ptr<asio::ssl::context> tls;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;

  mutable std::mutex mutex;  // guards everything below
  // Held by unique_ptr so an Endpoint's address stays fixed as the vector grows; accept_loop and
  // serve keep raw pointers to it.
  std::vector<std::unique_ptr<Endpoint>> endpoints;
  Routes routes;
  std::vector<RecordedRequest> log;
  std::function<void(const RecordedRequest&)> observer;

  // --- serving ------------------------------------------------------------------------------

  asio::awaitable<void> accept_loop(Endpoint* endpoint) {
    // An accept error ends the loop only once the acceptor has been closed; any other error is
    // skipped and accepting goes on.
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket =
          co_await endpoint->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!endpoint->acceptor.is_open()) co_return;
        continue;
      }
      ++endpoint->connections;
      // Each connection runs as its own detached coroutine, so a stalled or delayed reply never
      // holds up later accepts.
      if (endpoint->options.tls) {
        asio::co_spawn(ioc, serve_tls(std::move(socket), endpoint), asio::detached);
      } else {
        asio::co_spawn(ioc, serve_plain(std::move(socket), endpoint), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_plain(tcp::socket socket, Endpoint* endpoint) {
    beast::tcp_stream stream(std::move(socket));
    co_await serve(stream, endpoint);
  }

  // A failed handshake drops the connection with nothing logged. tls is set by add_endpoint before
  // any TLS endpoint's accept loop starts.
  asio::awaitable<void> serve_tls(tcp::socket socket, Endpoint* endpoint) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve(stream, endpoint);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, Endpoint* endpoint) {
    // Kept across the loop so bytes read beyond one request, such as a pipelined next request, are
    // parsed on the next pass.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // The limit is 512 << 20 = 536870912 bytes. A larger body fails the read, and the connection
      // closes with nothing logged.
      parser.body_limit(std::uint64_t{512} << 20);
      boost::system::error_code ec;
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      const auto& message = parser.get();
      RecordedRequest request;
      request.endpoint = endpoint->index;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      request.body = message.body();
      for (const auto& field : message) {
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
      }
      const bool keep_alive = message.keep_alive();
      Reply reply;
      std::function<void(const RecordedRequest&)> heard;
      {
        // Resolving and logging under one lock keeps the log in the order replies were chosen. The
        // observer is copied here and called after unlocking, so it may call back into TestService
        // without deadlocking.
        std::lock_guard lock(mutex);
        reply = routes.resolve(endpoint->index, endpoint->options.prefix,
                               base_url_locked(*endpoint), request);
        log.push_back(request);
        heard = observer;
      }
      if (heard) heard(request);
      // A failed or cancelled wait is ignored and the reply goes out anyway.
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(stream.get_executor(), reply.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (reply.gate) {
        // Suspends until the gate's pass callback fires, possibly from another thread, then posts
        // the resumption to the stream's executor so the coroutine continues on the I/O thread.
        // The move-only completion handler sits in a shared_ptr so the callback stays copyable.
        const auto executor = stream.get_executor();
        const auto wait = [gate = reply.gate, executor](auto handler) {
          gate->pass([executor, h = std::make_shared<decltype(handler)>(std::move(handler))] {
            asio::post(executor, [h] { std::move (*h)(); });
          });
        };
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(wait,
                                                                             asio::use_awaitable);
      }
      // head_size marks where the head ends in wire.bytes. For a file body, wire.bytes is sent
      // whole and the file's bytes follow.
      const WireReply wire = serialize(reply);
      // Faults act on the TCP socket beneath any TLS layer, so a TLS client sees the connection
      // drop with no close_notify.
      auto& socket = beast::get_lowest_layer(stream).socket();
      switch (reply.fault) {
        case Fault::None:
          if (reply.file_body) {
            ec = co_await send_file_reply(stream, reply, wire, reply.file_body->size());
          } else {
            co_await asio::async_write(stream, asio::buffer(wire.bytes),
                                       asio::redirect_error(asio::use_awaitable, ec));
          }
          if (ec) co_return;
          // Without keep-alive, the send side is shut after the full reply so the client reads end
          // of stream. Returning then closes the socket along with the stream.
          if (!keep_alive) {
            socket.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
          }
          continue;
        // The request is already logged and the observer called; nothing at all is written.
        case Fault::CloseBeforeHead:
          socket.close(ec);
          co_return;
        case Fault::NoAnswer:
          // Holds the connection open and unanswered for 24 hours, or until the service stops.
          co_await wait_forever(stream.get_executor());
          co_return;
        case Fault::StallAfterHead:
          // Exactly the head bytes, so the client has the status and headers but no body.
          co_await asio::async_write(stream, asio::buffer(wire.bytes.data(), wire.head_size),
                                     asio::redirect_error(asio::use_awaitable, ec));
          co_await wait_forever(stream.get_executor());
          co_return;
        case Fault::CloseMidBody:
        case Fault::ResetMidBody: {
          if (reply.file_body) {
            // File bodies send the whole head and then half of body.size(), e.g. a size of 1001
            // gives 500 bytes.
            ec = co_await send_file_reply(stream, reply, wire, reply.file_body->size() / 2);
          } else {
            // The head plus half the body, rounded down: a 120-byte head and 81 body bytes give
            // cut 120 + 40 = 160.
            const std::size_t cut = wire.head_size + (wire.bytes.size() - wire.head_size) / 2;
            co_await asio::async_write(stream, asio::buffer(wire.bytes.data(), cut),
                                       asio::redirect_error(asio::use_awaitable, ec));
          }
          // Zero linger makes close send a reset instead of a normal close.
          if (reply.fault == Fault::ResetMidBody)
            socket.set_option(tcp::socket::linger(true, 0), ec);
          socket.close(ec);
          co_return;
        }
      }
    }
  }

  // Sends the head of a reply whose body is a file, then `limit` bytes of the body, read a
  // block at a time (each block one chunk when chunked; the last chunk only after the whole
  // body). A file that cannot be opened gets a 500 instead.
  template <class Stream>
  static asio::awaitable<boost::system::error_code> send_file_reply(Stream& stream,
                                                                    const Reply& reply,
                                                                    const WireReply& wire,
                                                                    std::uint64_t limit) {
    const FileBody& body = *reply.file_body;
    boost::system::error_code ec;
    const auto write = [&stream, &ec](asio::const_buffer bytes) {
      return asio::async_write(stream, bytes, asio::redirect_error(asio::use_awaitable, ec));
    };
    const FileDescriptor file(::open(body.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
      // The 500 replaces the prepared reply, so wire.bytes is never sent; only this write's own
      // error is returned.
      const WireReply failed = serialize(Reply::raw(500, "cannot open " + body.path + "\n"));
      co_await write(asio::buffer(failed.bytes));
      co_return ec;
    }
    co_await write(asio::buffer(wire.bytes));
    // One 256 KiB (262144-byte) buffer serves both the file reads and the suffix.
    std::vector<char> block(std::size_t{256} << 10);
    std::uint64_t sent = 0;
    const auto send_block = [&](std::size_t n) -> asio::awaitable<void> {
      // Chunk framing is the size in hex, CRLF, the data, CRLF; a full block is framed as
      // "40000\r\n".
      if (reply.chunked) {
        char size[32];
        const auto end = std::to_chars(size, size + sizeof size, n, 16).ptr;
        std::string frame(size, end);
        frame += "\r\n";
        co_await write(asio::buffer(frame));
        if (ec) co_return;
        co_await write(asio::buffer(block.data(), n));
        if (ec) co_return;
        co_await write(asio::buffer("\r\n", 2));
      } else {
        co_await write(asio::buffer(block.data(), n));
      }
      sent += n;
    };
    // The body is body.length bytes of the file starting at body.offset, then suffix. With length
    // 1000, a 10-byte suffix and limit 1010, this reads 1000 file bytes and then sends all 10
    // suffix bytes; with limit 505 it sends 505 file bytes and no suffix.
    const std::uint64_t from_file = std::min(limit, body.length);
    while (!ec && sent < from_file) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), from_file - sent));
      const ssize_t got =
          ::pread(file.fd, block.data(), want, static_cast<off_t>(body.offset + sent));
      // A read error, or end of file before the range is done, ends the reply with io_error after
      // the head has already gone out.
      if (got <= 0) co_return boost::system::errc::make_error_code(boost::system::errc::io_error);
      co_await send_block(static_cast<std::size_t>(got));
    }
    const std::size_t tail = static_cast<std::size_t>(
        std::min<std::uint64_t>(body.suffix.size(), limit - std::min(limit, body.length)));
    if (!ec && tail > 0) {
      // The suffix goes through block, so tail must not exceed its 256 KiB.
      std::copy_n(body.suffix.data(), tail, block.data());
      co_await send_block(tail);
    }
    // The terminating chunk is sent only when the whole body went out, so a cut chunked reply
    // never looks complete.
    if (!ec && reply.chunked && limit >= body.size()) co_await write(asio::buffer("0\r\n\r\n", 5));
    co_return ec;
  }

  struct FileDescriptor {
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
      if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd;
  };

  static asio::awaitable<void> wait_forever(asio::any_io_executor executor) {
    asio::steady_timer timer(executor, std::chrono::hours(24));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  std::string base_url_locked(const Endpoint& endpoint) const {
    return std::string(endpoint.options.tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(endpoint.port) + endpoint.options.prefix;
  }

  // Throws std::out_of_range for an index that add_endpoint never returned. Callers hold mutex.
  Endpoint& at(std::size_t index) const {
    if (index >= endpoints.size()) throw std::out_of_range("no such test endpoint");
    return *endpoints[index];
  }
};

TestService::TestService(const TestCa* ca) : impl_(std::make_unique<Impl>(ca)) {}
TestService::~TestService() = default;

std::size_t TestService::add_endpoint(EndpointOptions options) {
  if (options.tls && impl_->ca == nullptr) throw std::logic_error("a TLS endpoint needs a TestCa");
  Impl::Endpoint* endpoint = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    // The TLS context is built once, for the first TLS endpoint, from the CA's server certificate
    // and key; later TLS endpoints share it.
    if (options.tls && !impl_->tls) {
      auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(impl_->ca->server_cert_pem()));
      tls->use_private_key(asio::buffer(impl_->ca->server_key_pem()), asio::ssl::context::pem);
      impl_->tls = std::move(tls);
    }
    auto owned =
        std::make_unique<Impl::Endpoint>(impl_->ioc, impl_->endpoints.size(), std::move(options));
    endpoint = owned.get();
    tcp::acceptor& acceptor = endpoint->acceptor;
    // Port 0 lets the system pick a free port, which is read back into endpoint->port right after
    // listen.
    const tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(where.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(where);
    acceptor.listen();
    endpoint->port = acceptor.local_endpoint().port();
    impl_->endpoints.push_back(std::move(owned));
  }
  asio::co_spawn(impl_->ioc, impl_->accept_loop(endpoint), asio::detached);
  return endpoint->index;
}

std::string TestService::base_url(std::size_t endpoint) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->base_url_locked(impl_->at(endpoint));
}

std::uint16_t TestService::port(std::size_t endpoint) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->at(endpoint).port;
}

void TestService::script(std::size_t endpoint, std::string method, std::string path,
                         std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.script(endpoint, std::move(method), std::move(path), std::move(replies));
}

void TestService::script_connect(std::size_t endpoint, std::string_view connect_method,
                                 Reply reply) {
  // Scripts exactly one POST reply, on the path that connect_path gives for the named method.
  script(endpoint, "POST", connect_path(connect_method), {std::move(reply)});
}

void TestService::handle(std::size_t endpoint, std::string method, std::string path,
                         Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.handle(endpoint, std::move(method), std::move(path), std::move(handler));
}

void TestService::redirect_chain(std::size_t endpoint, std::string method, std::string path,
                                 unsigned hops, std::string final_location, unsigned status) {
  std::lock_guard lock(impl_->mutex);
  const std::string base = impl_->base_url_locked(impl_->at(endpoint));
  impl_->routes.redirect_chain(endpoint, base, std::move(method), std::move(path), hops,
                               std::move(final_location), status);
}

void TestService::put_object(std::string algorithm, std::string digest, std::string content) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.put_object(std::move(algorithm), std::move(digest), std::move(content));
}

std::vector<RecordedRequest> TestService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> TestService::requests(std::size_t endpoint) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log) {
    if (r.endpoint == endpoint) out.push_back(r);
  }
  return out;
}

void TestService::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

// Clears only the log; routes, scripts and connection counts stay.
void TestService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

// Counts every socket accepted since the endpoint was added, closed ones included.
std::size_t TestService::connections(std::size_t endpoint) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->at(endpoint).connections.load();
}

}  // namespace tessaron::testing
