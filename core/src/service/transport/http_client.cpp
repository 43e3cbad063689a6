// libcurl's multi interface on a Boost.Asio strand: curl tells us which sockets to watch and
// when to wake it (socket and timer callbacks); every call into the multi handle runs on the
// strand, so any thread may start or cancel a transfer.
#include "tessaron/core/service/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <map>
#include <mutex>

#include "service/transport/tls_roots.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::core {

namespace asio = boost::asio;
using Outcome = std::expected<HttpResponse, HttpError>;

namespace {

// The log target used for the warning in build_http_client when the system roots cannot be used.
constexpr std::string_view kLogTarget = "tessaron_core::transport";

HttpError make_error(HttpError::Stage stage, std::vector<std::string> chain) {
  return HttpError{stage, std::move(chain)};
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The waiting coroutine's completion handler, type-erased (move-only).
struct Completion {
  virtual ~Completion() = default;
  virtual void complete(Outcome outcome) = 0;
};
// The handler is moved out when it is called, so complete may run only once per object.
template <class Handler>
struct CompletionOf final : Completion {
  explicit CompletionOf(Handler h) : handler(std::move(h)) {}
  void complete(Outcome outcome) override { std::move(handler)(std::move(outcome)); }
  Handler handler;
};

// The same type erasure as Completion, but for any value type. It is used for the head and chunk
// waits of a streamed body.
template <class T>
struct Waiter {
  virtual ~Waiter() = default;
  virtual void complete(T value) = 0;
};
template <class Handler, class T>
struct WaiterOf final : Waiter<T> {
  explicit WaiterOf(Handler h) : handler(std::move(h)) {}
  void complete(T value) override { std::move(handler)(std::move(value)); }
  Handler handler;
};

// The head of a streamed response has arrived: the stream's state, or why it never came.
using HeadOutcome = std::expected<std::shared_ptr<HttpBodyStream::State>, HttpError>;
using ChunkOutcome = std::expected<std::string, HttpError>;

// Holds at most one waiter. complete moves the waiter out, which leaves the wait empty and able to
// be set again. The value is always delivered through a post to the waiter's own executor, never
// inline on the strand.
template <class T>
struct PendingWait {
  std::unique_ptr<Waiter<T>> waiter;
  asio::any_io_executor executor;

  explicit operator bool() const { return waiter != nullptr; }
  // Resumes the waiting coroutine on its own executor.
  void complete(T value) {
    auto w = std::move(waiter);
    auto ex = std::move(executor);
    asio::post(ex, [w = std::move(w), value = std::move(value)]() mutable {
      w->complete(std::move(value));
    });
  }
};

// A streamed body waits here when the reader lags this far behind.
constexpr std::size_t kStreamBufferLimit = std::size_t{1} << 20;

// There is one Watch per socket that curl asks to watch. want is curl's latest CURL_POLL_* mask.
// reading and writing mark an async_wait in flight so that arm never starts a second one. active
// is cleared once curl drops the socket or the client is destroyed, so waits that complete late do
// nothing.
struct Watch {
  explicit Watch(const asio::strand<asio::any_io_executor>& strand) : descriptor(strand) {}
  asio::posix::stream_descriptor descriptor;
  int want = 0;
  bool reading = false;
  bool writing = false;
  bool active = true;
};

}  // namespace

// Everything but the head fields is touched only on the client's strand. The head fields are
// written before the head wait completes and never again.
struct HttpBodyStream::State {
  // Null before launch and set back to null by end_stream. Cancel and close check it, so they do
  // nothing once the transfer is over.
  CURL* easy = nullptr;  // while the transfer runs
  // Set once on_header has published status and headers for the final response.
  bool head_done = false;
  long status = 0;
  std::vector<HttpHeader> headers;
  // Body bytes received but not yet handed to a reader. next_chunk drains it whole.
  std::string buffer;
  bool paused = false;
  bool finished = false;
  std::optional<HttpError> error;
  // head_wait holds the opener until the head arrives or the request ends. chunk_wait holds at
  // most one reader's pending next().
  PendingWait<HeadOutcome> head_wait;
  PendingWait<ChunkOutcome> chunk_wait;
};

// Joins the chain with ": ", skipping empty parts and any part already contained in the text built
// so far. For example, {"SSL error", "SSL"} gives "SSL error", and {"Timeout was reached", ""}
// gives "Timeout was reached".
std::string HttpError::text() const {
  std::string out = chain.empty() ? std::string() : chain.front();
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i].empty() || out.find(chain[i]) != std::string::npos) continue;
    out += ": ";
    out += chain[i];
  }
  return out;
}

CoreError core_error_from_http(const HttpError& error) {
  return CoreError::transport(error.text());
}

// The client's engine. It lives in a shared_ptr so that timers, socket waits and cancel callbacks
// can hold weak_ptrs and do nothing once it is gone. The transfers map owns every running request,
// keyed by its curl easy handle.
struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  // Holds the per-request state. curl's callbacks get a raw pointer to it, so it must not move
  // while the transfer runs; the unique_ptr held in the map keeps its address fixed.
  struct Transfer {
    Impl* owner = nullptr;
    CURL* easy = nullptr;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    HttpRequest request;
    std::string body;
    // curl writes its detailed error text here. It becomes the second link of the error chain in
    // outcome_of.
    char error_buffer[CURL_ERROR_SIZE] = {};
    long head_status = 0;
    std::string head_location;
    // True after the blank line that ends the final response head. It decides whether body bytes
    // are kept, and whether a failure counts as Body or BeforeResponse.
    bool head_final = false;
    bool too_large = false;
    bool ended_at_head = false;
    // Why on_header stopped a redirect. When it is non-empty, outcome_of reports this reason
    // instead of curl's write error.
    std::string refused_redirect;
    std::vector<HttpHeader> head_headers;
    std::shared_ptr<HttpBodyStream::State> stream;  // set for a streamed request
    HttpStreamSettings stream_settings;
    CancellationRegistration cancel_registration;
    std::unique_ptr<Completion> handler;
    asio::any_io_executor handler_executor;
  };

  Impl(asio::any_io_executor executor, HttpClientSettings settings_in)
      : strand(asio::make_strand(executor)), timer(strand), settings(std::move(settings_in)) {}

  // release() detaches each descriptor without closing it, because curl owns its sockets.
  // Unfinished transfers are removed and cleaned up, and their handlers are destroyed without
  // being called.
  ~Impl() {
    for (auto& [fd, watch] : watches) {
      watch->active = false;
      watch->descriptor.release();
    }
    watches.clear();
    for (auto& [easy, transfer] : transfers) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    transfers.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  HttpClientSettings settings;
  CURLM* multi = nullptr;
  // Every root certificate, installed into each new TLS context by on_ssl_context.
  std::vector<transport::X509Ptr> roots;
  bool system_roots = false;
  // Atomic because connections_opened may read it from any thread while collect_finished adds to
  // it on the strand.
  std::atomic<std::size_t> connections{0};
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches;
  std::map<CURL*, std::unique_ptr<Transfer>> transfers;

  // --- curl callbacks ---------------------------------------------------------------------

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    // curl calls this from inside curl_multi_socket_action or curl_multi_add_handle, and both are
    // only reached on the strand, so the watches map is only touched there.
    auto* self = static_cast<Impl*>(user);
    // On REMOVE the descriptor is released, not closed, and marked inactive, so any wait still
    // pending ignores its completion.
    if (what == CURL_POLL_REMOVE) {
      if (auto it = self->watches.find(fd); it != self->watches.end()) {
        it->second->active = false;
        it->second->descriptor.release();
        self->watches.erase(it);
      }
      return 0;
    }
    // operator[] inserts an empty pointer for a new socket. If the socket cannot be assigned, the
    // entry is erased and -1 tells curl the callback failed.
    auto& watch = self->watches[fd];
    if (!watch) {
      watch = std::make_shared<Watch>(self->strand);
      boost::system::error_code ec;
      watch->descriptor.assign(fd, ec);
      if (ec) {
        self->watches.erase(fd);
        return -1;
      }
    }
    // want is replaced on every call. arm only starts waits for directions that are not yet
    // pending, and ready filters out any direction curl no longer wants.
    watch->want = what;
    self->arm(watch);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Impl*>(user);
    // curl keeps a single timer, so each call replaces the previous one. A negative timeout means
    // curl wants no timer at all.
    self->timer.cancel();
    if (timeout_ms < 0) return 0;
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer.async_wait(asio::bind_executor(
        self->strand, [weak = self->weak_from_this()](boost::system::error_code ec) {
          // A newer on_timer call cancels this wait, and the resulting operation_aborted is
          // ignored.
          if (ec == asio::error::operation_aborted) return;
          auto impl = weak.lock();
          if (!impl) return;
          int running = 0;
          // CURL_SOCKET_TIMEOUT tells curl its timer expired, so it runs its timeouts and retries.
          // Any transfers that finished are then collected.
          curl_multi_socket_action(impl->multi, CURL_SOCKET_TIMEOUT, 0, &running);
          impl->collect_finished();
        }));
    return 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // A body that arrives before the final head belongs to a redirect that curl follows. It is
    // reported as consumed and dropped.
    if (!transfer->head_final) return n;  // the body of a redirect that is being followed
    if (transfer->stream) {
      HttpBodyStream::State& s = *transfer->stream;
      // The check comes before appending, so the buffer can go past the limit by at most one
      // callback's worth of bytes. CURL_WRITEFUNC_PAUSE leaves the bytes with curl, and next_chunk
      // resumes the transfer once it has drained the buffer.
      if (s.buffer.size() >= kStreamBufferLimit) {
        s.paused = true;
        return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again after the unpause
      }
      s.buffer.append(data, n);
      // A waiting reader gets the whole buffer at once, which leaves the buffer empty.
      if (s.chunk_wait) s.chunk_wait.complete(std::exchange(s.buffer, std::string()));
      return n;
    }
    // Returning 0 instead of n makes curl abort with a write error. too_large lets outcome_of
    // report that error as a response that was too large.
    if (transfer->body.size() + n > body_limit(*transfer)) {
      transfer->too_large = true;
      return 0;
    }
    transfer->body.append(data, n);
    return n;
  }

  // Returns the smaller of the client limit and the request limit. With a client limit of 10 MB, a
  // request limit of 1 MB gives 1 MB, a request limit of 20 MB gives 10 MB, and no request limit
  // gives 10 MB.
  static std::size_t body_limit(const Transfer& t) {
    return std::min(t.owner->settings.max_response_bytes,
                    t.request.max_body_bytes.value_or(t.owner->settings.max_response_bytes));
  }

  // curl calls this once per header line. That includes the status line of each response in a
  // redirect chain and the empty line that closes each head.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response head (interim, redirect or final) begins; what came before, even a
      // head that looked final, was not the answer.
      transfer->head_final = false;
      const auto space = line.find(' ');
      // Reads the three characters after the first space. "HTTP/1.1 302 Found" gives 302. A line
      // with no space, or with no digits there, gives 0, which the interim-answer check below then
      // skips.
      transfer->head_status = space == std::string_view::npos
                                  ? 0
                                  : std::atol(std::string(line.substr(space + 1, 3)).c_str());
      transfer->head_location.clear();
      transfer->head_headers.clear();
      return n;
    }
    if (!line.empty()) {
      // Headers are only collected for streams, and only while a head is open. Lines after the
      // final head are trailers and are not added.
      if (transfer->stream && !transfer->head_final) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
          std::string_view value = line.substr(colon + 1);
          while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
          }
          while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
          }
          transfer->head_headers.push_back(
              {std::string(line.substr(0, colon)), std::string(value), false});
        }
      }
      constexpr std::string_view kLocation = "location:";
      // The name is matched without regard to case. Requiring more characters than the prefix
      // skips an empty "location:" line. Only leading blanks are stripped from the value.
      if (line.size() > kLocation.size() &&
          strncasecmp(line.data(), kLocation.data(), kLocation.size()) == 0) {
        std::string_view value = line.substr(kLocation.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
          value.remove_prefix(1);
        }
        transfer->head_location = std::string(value);
      }
      return n;
    }
    // An empty line closes a head, and the status it carried decides what happens next.
    const long status = transfer->head_status;
    // An interim head such as 100 Continue is skipped, and the next status line starts over.
    if (status < 200) return n;  // an interim answer
    // A 3xx with a Location header is checked before curl follows it. Returning 0 aborts the
    // transfer, and refused_redirect carries the reason. A 3xx without a Location falls through
    // and is treated as the final answer.
    if (status >= 300 && status < 400 && !transfer->head_location.empty()) {
      if (auto refusal = refuse_redirect(
              transfer->easy, transfer->head_location,
              carries_own_credential(transfer->request) ? &transfer->request.url : nullptr)) {
        transfer->refused_redirect = "redirect refused: " + *refusal;
        return 0;
      }
      return n;
    }
    if (transfer->head_final) return n;  // trailers of a chunked body
    transfer->head_final = true;
    transfer->body.clear();
    // status is already at least 200 here, so only a status above 299 stops the transfer. For
    // example, a 404 ends as HttpResponse{404, ""} with no body read.
    if (transfer->request.head_only_unless_success && (status < 200 || status > 299)) {
      transfer->ended_at_head = true;
      return 0;  // ends the transfer before its body
    }
    // The status and headers are published before the opener is resumed, and they never change
    // afterwards.
    if (transfer->stream) {
      HttpBodyStream::State& s = *transfer->stream;
      s.status = status;
      s.headers = std::move(transfer->head_headers);
      s.head_done = true;
      if (s.head_wait) s.head_wait.complete(HeadOutcome{transfer->stream});
    }
    return n;
  }

  // Whether the request carries a secret that curl does not hold back on a redirect to
  // another host by itself (it does so for the Authorization header only, never for a body).
  static bool carries_own_credential(const HttpRequest& request) {
    // A secret body always counts, because curl never holds a body back on a redirect.
    if (request.secret_body) return true;
    for (const HttpHeader& h : request.headers) {
      // Authorization is left out because CURLOPT_UNRESTRICTED_AUTH 0 already makes curl drop it
      // on a redirect to another host.
      if (h.sensitive && strcasecmp(h.name.c_str(), "Authorization") != 0) return true;
    }
    return false;
  }

  // (scheme, host, port) of a URL, the port filled in from the scheme; none when unreadable.
  static std::optional<std::string> origin_of(CURLU* url) {
    std::string origin;
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
      char* value = nullptr;
      if (curl_url_get(url, part, &value, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) !=
          CURLUE_OK) {
        return std::nullopt;
      }
      origin += value;
      origin += '\n';
      curl_free(value);
    }
    return origin;
  }
  static std::optional<std::string> origin_of(const std::string& text) {
    // Parses the whole URL first. A URL that cannot be parsed, or a handle that cannot be made,
    // gives none.
    CURLU* url = curl_url();
    if (url == nullptr) return std::nullopt;
    std::optional<std::string> origin;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) origin = origin_of(url);
    curl_url_cleanup(url);
    return origin;
  }

  // The URL rule for a Location header, resolved against the URL that answered with it. With
  // `credential_origin` (the first URL of a request with a secret header of its own) the
  // redirect must also stay on that URL's scheme, host and port.
  static std::optional<std::string> refuse_redirect(CURL* easy, const std::string& location,
                                                    const std::string* credential_origin) {
    char* current = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
    CURLU* url = curl_url();
    if (url == nullptr) return "out of memory";
    std::optional<std::string> refusal;
    if (current == nullptr || curl_url_set(url, CURLUPART_URL, current, 0) != CURLUE_OK ||
        curl_url_set(url, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
      refusal = "invalid redirect location";
    } else {
      char* resolved = nullptr;
      if (curl_url_get(url, CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
        refusal = "invalid redirect location";
      } else {
        if (auto allowed = check_redirect(current, resolved); !allowed) {
          refusal = allowed.error().text();
        }
        curl_free(resolved);
        if (!refusal && credential_origin != nullptr) {
          const auto target = origin_of(url);
          // An unreadable target is refused. So is a credential URL whose origin cannot be read,
          // because none never equals a real origin.
          if (!target || target != origin_of(*credential_origin)) {
            refusal = "a credential header would go to another host";
          }
        }
      }
    }
    curl_url_cleanup(url);
    return refusal;
  }

  static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    // Each new TLS context gets a fresh store holding only this client's roots in place of
    // OpenSSL's default store. TRUSTED_FIRST makes the verifier prefer a root in the store over a
    // certificate the server sends along with its chain.
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return CURLE_OUT_OF_MEMORY;
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST);
    for (const auto& cert : self->roots) X509_STORE_add_cert(store, cert.get());
    // The SSL_CTX takes ownership of the store, so it is not freed here.
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
  }

  // --- socket readiness --------------------------------------------------------------------

  void arm(const std::shared_ptr<Watch>& watch) {
    // async_wait fires only once, so ready arms the watch again after each wakeup. The reading and
    // writing flags keep the waits to at most one per direction.
    if ((watch->want & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   asio::bind_executor(strand, [weak = weak_from_this(), watch](
                                                                   boost::system::error_code ec) {
                                     watch->reading = false;
                                     ready(weak, watch, CURL_CSELECT_IN, ec);
                                   }));
    }
    if ((watch->want & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                   asio::bind_executor(strand, [weak = weak_from_this(), watch](
                                                                   boost::system::error_code ec) {
                                     watch->writing = false;
                                     ready(weak, watch, CURL_CSELECT_OUT, ec);
                                   }));
    }
  }

  static void ready(const std::weak_ptr<Impl>& weak, const std::shared_ptr<Watch>& watch,
                    int direction, boost::system::error_code ec) {
    auto impl = weak.lock();
    // Does nothing when the client is gone, when curl has dropped the socket, or when the wait was
    // cancelled.
    if (!impl || !watch->active) return;
    if (ec == asio::error::operation_aborted) return;
    // An error from the wait is passed to curl as CURL_CSELECT_ERR. A direction curl no longer
    // wants gives 0.
    const int mask = (watch->want & (direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT))
                         ? (ec ? CURL_CSELECT_ERR : direction)
                         : 0;
    if (mask == 0) return;  // curl stopped caring about this direction meanwhile
    int running = 0;
    curl_multi_socket_action(impl->multi, watch->descriptor.native_handle(), mask, &running);
    impl->collect_finished();
    // curl may have sent CURL_POLL_REMOVE during the action, and that clears active.
    if (watch->active) impl->arm(watch);
  }

  // --- transfers ----------------------------------------------------------------------------

  void start(HttpRequest request, CancellationToken token, std::unique_ptr<Completion> handler,
             asio::any_io_executor handler_executor) {
    // Runs on the strand, posted there by Initiation.
    auto transfer = std::make_unique<Transfer>();
    transfer->owner = this;
    transfer->request = std::move(request);
    transfer->handler = std::move(handler);
    transfer->handler_executor = std::move(handler_executor);
    launch(std::move(transfer), std::move(token));
  }

  void start_stream(HttpRequest request, CancellationToken token, HttpStreamSettings settings,
                    std::shared_ptr<HttpBodyStream::State> state) {
    auto transfer = std::make_unique<Transfer>();
    transfer->owner = this;
    transfer->request = std::move(request);
    transfer->stream = std::move(state);
    transfer->stream_settings = settings;
    launch(std::move(transfer), std::move(token));
  }

  // Adds a prepared transfer to the multi handle and watches its token.
  void launch(std::unique_ptr<Transfer> transfer, CancellationToken token) {
    // Failures go through finish with a BeforeResponse error, so the waiting handler or stream
    // always receives exactly one result.
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
      finish(std::move(transfer),
             std::unexpected(make_error(HttpError::Stage::BeforeResponse,
                                        {"could not create a transfer: out of memory"})));
      return;
    }
    transfer->easy = easy;
    configure(*transfer);
    // The raw pointer stays valid after the move because the map owns the heap object.
    Transfer* raw = transfer.get();
    transfers.emplace(easy, std::move(transfer));
    // The transfer is taken back and easy is set to null, so finish does not clean the handle up a
    // second time.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      auto node = transfers.extract(easy);
      curl_easy_cleanup(easy);
      node.mapped()->easy = nullptr;
      finish(std::move(node.mapped()),
             std::unexpected(
                 make_error(HttpError::Stage::BeforeResponse, {"could not start the transfer"})));
      return;
    }
    // A stream's cancel goes through state->easy, which end_stream clears, so a cancel after the
    // stream ends finds nothing to abort.
    if (raw->stream) {
      register_cancel(raw, std::move(token));
      return;
    }
    // The token may fire on any thread, so the callback only posts to the strand. abort finds
    // nothing if the transfer has already finished.
    raw->cancel_registration = token.on_cancel([weak = weak_from_this(), easy] {
      auto impl = weak.lock();
      if (!impl) return;
      asio::post(impl->strand, [weak, easy] {
        if (auto impl = weak.lock()) impl->abort(easy);
      });
    });
  }

  void register_cancel(Transfer* raw, CancellationToken token) {
    raw->stream->easy = raw->easy;
    raw->cancel_registration = token.on_cancel([weak = weak_from_this(), state = raw->stream] {
      auto impl = weak.lock();
      if (!impl) return;
      asio::post(impl->strand, [weak, state] {
        auto impl = weak.lock();
        if (impl && state->easy != nullptr) impl->abort(state->easy);
      });
    });
  }

  // The reader asks for more of a streamed body (on the strand).
  void next_chunk(HttpBodyStream::State& s, PendingWait<ChunkOutcome> wait) {
    // Buffered bytes are handed out first, even after the transfer has ended. A transfer that
    // on_body paused is resumed once its buffer is drained.
    if (!s.buffer.empty()) {
      wait.complete(std::exchange(s.buffer, std::string()));
      if (s.paused && s.easy != nullptr) {
        s.paused = false;
        curl_easy_pause(s.easy, CURLPAUSE_CONT);
      }
      return;
    }
    // With the buffer empty and the transfer over, the reader gets the stored error, or an empty
    // string that marks the end of the body.
    if (s.finished) {
      if (s.error) {
        wait.complete(std::unexpected(*s.error));
      } else {
        wait.complete(std::string());
      }
      return;
    }
    s.chunk_wait = std::move(wait);
  }

  // Ending without a head and without an error still counts as a failure ("no response"). Without
  // a head no stream was ever handed out, so only the opener can be waiting.
  void end_stream(HttpBodyStream::State& s, std::optional<HttpError> error) {
    s.easy = nullptr;
    s.finished = true;
    if (!s.head_done && !error) {
      error = make_error(HttpError::Stage::BeforeResponse, {"no response"});
    }
    s.error = std::move(error);
    if (!s.head_done) {
      if (s.head_wait) s.head_wait.complete(std::unexpected(*s.error));
      return;
    }
    if (s.chunk_wait) {
      if (s.error) {
        s.chunk_wait.complete(std::unexpected(*s.error));
      } else {
        s.chunk_wait.complete(std::string());
      }
    }
  }

  void configure(Transfer& t) {
    CURL* e = t.easy;
    const HttpRequest& r = t.request;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    // Keeps curl from using signals, which a multi-threaded process cannot rely on.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Only http and https are allowed, both for the first URL and for redirect targets.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, settings.max_redirects);
    // curl drops Authorization when a redirect goes to another host. carries_own_credential covers
    // all other secrets.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connect_timeout.count()));
    if (t.stream) {
      // A body of any size and duration, so long as it keeps moving.
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, t.stream_settings.low_speed_bytes);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(t.stream_settings.low_speed_window.count()));
    } else {
      // Requests that are not streamed get an overall deadline. MAXFILESIZE rejects a declared
      // size that is too large early, and on_body enforces the limit on the bytes that actually
      // arrive.
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(settings.max_response_bytes));
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    // TLS: our own store (system roots, unless switched off, plus the built-in set).
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // With no CA file or path and no CA cache, curl loads no default bundle, and every context
    // goes through on_ssl_context.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::on_ssl_context);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
    // Proxies: both spellings of the variables (curl alone ignores an upper-case HTTP_PROXY).
    const std::string scheme = r.url.substr(0, r.url.find(':'));
    const ProxyChoice proxy = proxy_from_environment(scheme, settings.getenv);
    // Always set, even to an empty string, which makes curl use no proxy at all. That leaves
    // proxy_from_environment as the only source of a proxy.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());
    // The proxy's answer to CONNECT is not the service's response head: keep it out of the
    // header callback, or a failure behind the proxy would count as a failed body.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!proxy.no_proxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.c_str());

    curl_slist* list = nullptr;
    for (const HttpHeader& h : r.headers) {
      // "Name:" alone would make curl drop the header; "Name;" sends it with an empty value.
      list = curl_slist_append(list,
                               (h.value.empty() ? h.name + ";" : h.name + ": " + h.value).c_str());
    }
    // "Expect:" with no value stops curl from adding Expect: 100-continue for request bodies.
    list = curl_slist_append(list, "Expect:");
    // The list is owned by the transfer, so it lives as long as the easy handle uses it.
    t.headers.reset(list);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

    if (r.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      // Any method other than GET sends the body, even an empty one. CUSTOMREQUEST only changes
      // the verb. POSTFIELDS is not copied and points into the transfer's own request.body.
      if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
  }

  void abort(CURL* easy) {
    // An unknown handle means the transfer has already finished, so a late cancel does nothing.
    auto it = transfers.find(easy);
    if (it == transfers.end()) return;
    auto transfer = std::move(it->second);
    transfers.erase(it);
    curl_multi_remove_handle(multi, easy);
    finish(std::move(transfer),
           std::unexpected(make_error(HttpError::Stage::Cancelled, {"cancelled"})));
  }

  void collect_finished() {
    int queued = 0;
    // Drains every queued message. A handle that is no longer in the map, such as one already
    // aborted, is skipped.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      auto it = transfers.find(easy);
      if (it == transfers.end()) continue;
      auto transfer = std::move(it->second);
      transfers.erase(it);
      long connects = 0;
      // NUM_CONNECTS counts only new connections. A transfer that reused a pooled connection adds
      // 0.
      curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
      connections += static_cast<std::size_t>(connects);
      Outcome outcome = outcome_of(*transfer, code);
      curl_multi_remove_handle(multi, easy);
      finish(std::move(transfer), std::move(outcome));
    }
  }

  // The order of these checks matters. A stop at the head and a body that was too large both show
  // up as curl errors, so they are checked first. Otherwise the error chain is curl's message
  // followed by the detail buffer.
  static Outcome outcome_of(Transfer& t, CURLcode code) {
    using Stage = HttpError::Stage;
    if (t.ended_at_head) return HttpResponse{t.head_status, {}};
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      // Any completed HTTP status is a success here, including 4xx and 5xx.
      return HttpResponse{status, std::move(t.body)};
    }
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      HttpError error = make_error(Stage::Body, {"response too large"});
      error.too_large = true;
      return std::unexpected(std::move(error));
    }
    if (!t.refused_redirect.empty()) {
      return std::unexpected(make_error(Stage::BeforeResponse, {t.refused_redirect}));
    }
    return std::unexpected(make_error(t.head_final ? Stage::Body : Stage::BeforeResponse,
                                      {curl_easy_strerror(code), t.error_buffer}));
  }

  // Releases the cancel registration first, so a late cancel cannot reach this transfer. A stream
  // is ended in place. Otherwise the transfer is destroyed on the strand, and then the handler
  // runs on its own executor.
  void finish(std::unique_ptr<Transfer> transfer, Outcome outcome) {
    transfer->cancel_registration.reset();
    if (transfer->stream) {
      std::optional<HttpError> error;
      if (!outcome) error = std::move(outcome.error());
      if (transfer->easy != nullptr) curl_easy_cleanup(transfer->easy);
      end_stream(*transfer->stream, std::move(error));
      return;
    }
    auto handler = std::move(transfer->handler);
    auto executor = std::move(transfer->handler_executor);
    if (transfer->easy != nullptr) curl_easy_cleanup(transfer->easy);
    transfer.reset();
    asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
      handler->complete(std::move(outcome));
    });
  }
};

namespace {

// Hands the request and the waiting coroutine's handler over to the client's strand.
struct Initiation {
  std::shared_ptr<HttpClient::Impl> impl;
  template <class Handler>
  void operator()(Handler handler, HttpRequest request, CancellationToken token) const {
    // The handler's associated executor is used, falling back to the strand.
    asio::any_io_executor executor = asio::get_associated_executor(handler, impl->strand);
    asio::post(impl->strand, [impl = impl, request = std::move(request), token = std::move(token),
                              handler = std::move(handler),
                              executor = std::move(executor)]() mutable {
      impl->start(std::move(request), std::move(token),
                  std::make_unique<CompletionOf<Handler>>(std::move(handler)), std::move(executor));
    });
  }
};

using StreamOutcome = std::expected<HttpBodyStream, HttpError>;

// Hands the opener its stream once the head has arrived, or the error that ended the request.
template <class Handler>
struct StreamOpener final : Waiter<HeadOutcome> {
  StreamOpener(Handler h, std::weak_ptr<HttpClient::Impl> client)
      : handler(std::move(h)), impl(std::move(client)) {}
  void complete(HeadOutcome head) override {
    if (!head) {
      std::move(handler)(StreamOutcome(std::unexpected(std::move(head.error()))));
      return;
    }
    // A stream needs the client to stay alive while it is being read. If the client is already
    // gone, the opener gets a Cancelled error.
    auto owner = impl.lock();
    if (!owner) {
      std::move(handler)(StreamOutcome(
          std::unexpected(make_error(HttpError::Stage::Cancelled, {"the client was closed"}))));
      return;
    }
    std::move(handler)(StreamOutcome(HttpBodyStream(std::move(owner), std::move(*head))));
  }
  Handler handler;
  std::weak_ptr<HttpClient::Impl> impl;
};

// Starts a streamed request on the client's strand. The opener is not a coroutine of its own:
// the request and the stream state live in the strand's transfer until the head arrives.
struct StreamInitiation {
  std::shared_ptr<HttpClient::Impl> impl;
  template <class Handler>
  void operator()(Handler handler, HttpRequest request, CancellationToken token,
                  HttpStreamSettings settings) const {
    asio::any_io_executor executor = asio::get_associated_executor(handler, impl->strand);
    std::optional<HttpError> refused;
    // The URL and cancellation checks run before anything reaches the strand. A refusal is posted
    // to the handler's executor, so the handler is never called inline.
    if (auto allowed = check_url(request.url); !allowed) {
      refused = make_error(HttpError::Stage::BeforeResponse, {allowed.error().text()});
    } else if (token.is_cancelled()) {
      refused = make_error(HttpError::Stage::Cancelled, {"cancelled"});
    }
    if (refused) {
      asio::post(executor, [handler = std::move(handler), error = std::move(*refused)]() mutable {
        std::move(handler)(StreamOutcome(std::unexpected(std::move(error))));
      });
      return;
    }
    PendingWait<HeadOutcome> wait{std::make_unique<StreamOpener<Handler>>(
                                      std::move(handler), std::weak_ptr<HttpClient::Impl>(impl)),
                                  std::move(executor)};
    asio::post(impl->strand, [impl = impl, request = std::move(request), token = std::move(token),
                              settings, wait = std::move(wait)]() mutable {
      // The state is created on the strand, and the head wait is stored in it before the transfer
      // starts, so on_header can always find the wait.
      auto state = std::make_shared<HttpBodyStream::State>();
      state->head_wait = std::move(wait);
      impl->start_stream(std::move(request), std::move(token), settings, std::move(state));
    });
  }
};

struct ChunkInitiation {
  std::shared_ptr<HttpClient::Impl> impl;
  template <class Handler>
  void operator()(Handler handler, std::shared_ptr<HttpBodyStream::State> state) const {
    // The reader's wait is posted to the strand, because only the strand may touch the stream
    // state.
    asio::any_io_executor executor = asio::get_associated_executor(handler, impl->strand);
    PendingWait<ChunkOutcome> wait{
        std::make_unique<WaiterOf<Handler, ChunkOutcome>>(std::move(handler)), std::move(executor)};
    asio::post(impl->strand,
               [impl = impl, state = std::move(state), wait = std::move(wait)]() mutable {
                 impl->next_chunk(*state, std::move(wait));
               });
  }
};

}  // namespace

asio::awaitable<std::expected<HttpBodyStream, HttpError>> HttpClient::open(
    HttpRequest request, CancellationToken token, HttpStreamSettings stream_settings) const {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(StreamOutcome)>(
      StreamInitiation{impl_}, asio::use_awaitable, std::move(request), std::move(token),
      stream_settings);
}

HttpBodyStream::HttpBodyStream(std::shared_ptr<void> owner, std::shared_ptr<State> state)
    : owner_(std::move(owner)), state_(std::move(state)) {}

// Destroying the stream aborts a transfer that is still running.
HttpBodyStream::~HttpBodyStream() {
  close();
}

void HttpBodyStream::close() {
  // owner_ is moved out, so a second close, or the destructor after close, returns here. A
  // transfer that has already ended has a null easy, and the posted abort then does nothing.
  if (!owner_ || !state_) return;
  auto impl = std::static_pointer_cast<HttpClient::Impl>(std::move(owner_));
  asio::post(impl->strand, [weak = std::weak_ptr<HttpClient::Impl>(impl), state = state_] {
    auto impl = weak.lock();
    if (impl && state->easy != nullptr) impl->abort(state->easy);
  });
  state_.reset();
}

long HttpBodyStream::status() const {
  return state_->status;
}
const std::vector<HttpHeader>& HttpBodyStream::headers() const {
  return state_->headers;
}
// Names are compared without regard to case, and the first match is returned.
std::optional<std::string> HttpBodyStream::header(std::string_view name) const {
  for (const HttpHeader& h : state_->headers) {
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      return h.value;
    }
  }
  return std::nullopt;
}
std::optional<std::uint64_t> HttpBodyStream::content_length() const {
  // Accepts digits only, with no sign or spaces. The bound (UINT64_MAX - 9) / 10 keeps n * 10 + 9
  // inside 64 bits. "123" gives 123, while "", "12a" or an overflowing value give none.
  const auto value = header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

asio::awaitable<std::expected<std::string, HttpError>> HttpBodyStream::next() {
  auto impl = std::static_pointer_cast<HttpClient::Impl>(owner_);
  const ChunkInitiation initiation{impl};
  // An empty chunk marks the end of the body, and an error ends the stream.
  ChunkOutcome chunk =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(ChunkOutcome)>(
          initiation, asio::use_awaitable, state_);
  co_return chunk;
}

asio::awaitable<Outcome> HttpClient::perform(HttpRequest request, CancellationToken token) const {
  // A URL that fails the check or a token that is already cancelled never reaches curl.
  if (auto allowed = check_url(request.url); !allowed) {
    co_return std::unexpected(
        make_error(HttpError::Stage::BeforeResponse, {allowed.error().text()}));
  }
  if (token.is_cancelled()) {
    co_return std::unexpected(make_error(HttpError::Stage::Cancelled, {"cancelled"}));
  }
  // A named initiation: g++ 12 destroys closure temporaries of a co_await expression twice.
  const Initiation initiation{impl_};
  Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(
      initiation, asio::use_awaitable, std::move(request), std::move(token));
  co_return outcome;
}

std::size_t HttpClient::connections_opened() const {
  // The total of new connections made by all finished transfers.
  return impl_->connections.load();
}
bool HttpClient::trusts_system_roots() const {
  return impl_->system_roots;
}

namespace {

std::optional<std::string> process_getenv(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

// One attempt at building the client; `with_system_roots` false leaves the system store out.
std::expected<std::shared_ptr<HttpClient::Impl>, std::string> try_build(
    const asio::any_io_executor& executor, const HttpClientSettings& settings,
    bool with_system_roots) {
  static std::once_flag curl_once;
  // curl's global setup runs once per process, before any handle is made.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto impl = std::make_shared<HttpClient::Impl>(executor, settings);
  // With no getenv supplied, the proxy lookup reads the process environment.
  if (!impl->settings.getenv) impl->settings.getenv = process_getenv;
  if (with_system_roots) {
    // The system roots come first. Any failure while loading them ends this attempt.
    auto system = transport::load_pem_file(settings.system_roots_file);
    if (!system) return std::unexpected("system root store: " + system.error());
    for (auto& cert : *system) impl->roots.push_back(std::move(cert));
    impl->system_roots = true;
  }
  auto builtin = transport::parse_pem_certificates(transport::builtin_roots_pem());
  if (!builtin) return std::unexpected("built-in roots: " + builtin.error());
  // An empty built-in set is refused, because the client would then trust no server.
  if (builtin->empty()) return std::unexpected("built-in roots: no certificate");
  for (auto& cert : *builtin) impl->roots.push_back(std::move(cert));
  if (!settings.extra_roots_pem.empty()) {
    auto extra = transport::parse_pem_certificates(settings.extra_roots_pem);
    if (!extra) return std::unexpected("extra roots: " + extra.error());
    for (auto& cert : *extra) impl->roots.push_back(std::move(cert));
  }
  // The callbacks receive the raw Impl pointer, which stays valid as long as the Impl owns the
  // multi handle.
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return std::unexpected("could not create the connection pool");
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &HttpClient::Impl::on_socket);
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &HttpClient::Impl::on_timer);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
  return impl;
}

}  // namespace

Result<std::shared_ptr<HttpClient>> build_http_client(asio::any_io_executor executor,
                                                      HttpClientSettings settings) {
  // Any failure in the first attempt, not only in the system roots, leads to a logged warning and
  // a second attempt without the system store. trusts_system_roots later reports which attempt
  // succeeded.
  auto impl = try_build(executor, settings, true);
  if (!impl) {
    log::warn(kLogTarget,
              "сертификаты системы не прочитались, лаунчер доверяет только встроенному набору",
              log::display("error", impl.error()));
    impl = try_build(executor, settings, false);
    if (!impl) return fail(CoreError::transport("build http client: " + impl.error()));
  }
  return std::make_shared<HttpClient>(std::move(*impl));
}

}  // namespace tessaron::core
