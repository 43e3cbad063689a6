#include "tessaron/core/gamelog/game_watch.hpp"

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/gamelog/decode.hpp"

namespace tessaron::core {
namespace {

constexpr std::string_view kConsoleTarget = "tessaron_lib::console";
constexpr std::size_t kReaderBuffer = 8'192;
constexpr std::size_t kMaxPiece = 65'536;

using Clock = std::chrono::steady_clock;

// One game's watch; lives on the watcher's strand, so none of its members needs a lock. The
// pumps and the ticker run on strands of their own (they share only the game log's mutex), so
// that the ticker's JSON never holds up the game's output.
struct Watch {
  Watch(boost::asio::any_io_executor executor, platform::ChildProcess child)
      : executor(executor),
        strand(boost::asio::make_strand(executor)),
        child(std::move(child)),
        wake(strand) {}

  boost::asio::any_io_executor executor;
  boost::asio::any_io_executor strand;
  std::shared_ptr<GameWatchHost> host;
  std::shared_ptr<LockedGameLog> game_log;
  platform::ChildProcess child;
  platform::UniqueFd out_pipe;
  platform::UniqueFd err_pipe;
  std::uint64_t session = 0;
  CancellationToken token;
  std::string build;
  std::string secret;
  GameWatchTimings timings;

  // Raised by the tasks of the game; each change cancels the wait on `wake`.
  std::optional<platform::ChildExit> exit;
  bool cancel_requested = false;
  int pumps_running = 0;
  bool ticker_running = false;
  boost::asio::steady_timer wake;

  void poke() { wake.cancel(); }

  // Sleeps until a task pokes the watch or the time comes.
  boost::asio::awaitable<void> sleep(Clock::time_point until = Clock::time_point::max()) {
    wake.expires_at(until);
    boost::system::error_code ec;
    co_await wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
};

// The end is seen, not collected: until the watch collects it, the game's process group keeps
// its id, so a kill of the group cannot reach anybody else.
boost::asio::awaitable<void> see_exit(std::shared_ptr<Watch> watch) {
  watch->exit = co_await watch->child.async_wait_uncollected();
  watch->poke();
}

boost::asio::awaitable<void> console_flush_ticker(std::shared_ptr<GameWatchHost> host,
                                                  std::shared_ptr<LockedGameLog> game_log,
                                                  std::chrono::milliseconds period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    flush_console_lines(*host, *game_log);
    timer.expires_after(period);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

boost::asio::awaitable<void> game_watcher(std::shared_ptr<Watch> watch) {
  const auto strand = watch->strand;
  const boost::asio::any_io_executor out_strand = boost::asio::make_strand(watch->executor);
  const boost::asio::any_io_executor err_strand = boost::asio::make_strand(watch->executor);
  const boost::asio::any_io_executor ticker_strand = boost::asio::make_strand(watch->executor);
  // A task is cancelled on its own strand; the signal outlives it, since the watcher waits for
  // its end.
  const auto cancel_on = [](const boost::asio::any_io_executor& where,
                            boost::asio::cancellation_signal& signal) {
    boost::asio::post(where, [&signal] { signal.emit(boost::asio::cancellation_type::terminal); });
  };
  boost::asio::cancellation_signal out_signal, err_signal, ticker_signal;
  const auto pump_ended = boost::asio::bind_executor(strand, [watch](std::exception_ptr) {
    --watch->pumps_running;
    watch->poke();
  });
  if (watch->out_pipe.valid()) {
    ++watch->pumps_running;
    boost::asio::co_spawn(out_strand,
                          pump_game_output(std::move(watch->out_pipe), OutputStream::Out,
                                           watch->game_log, watch->session, watch->secret),
                          boost::asio::bind_cancellation_slot(out_signal.slot(), pump_ended));
  }
  if (watch->err_pipe.valid()) {
    ++watch->pumps_running;
    boost::asio::co_spawn(err_strand,
                          pump_game_output(std::move(watch->err_pipe), OutputStream::Err,
                                           watch->game_log, watch->session, watch->secret),
                          boost::asio::bind_cancellation_slot(err_signal.slot(), pump_ended));
  }
  watch->ticker_running = true;
  boost::asio::co_spawn(
      ticker_strand,
      console_flush_ticker(watch->host, watch->game_log, watch->timings.flush_period),
      boost::asio::bind_cancellation_slot(
          ticker_signal.slot(), boost::asio::bind_executor(strand, [watch](std::exception_ptr) {
            watch->ticker_running = false;
            watch->poke();
          })));
  boost::asio::co_spawn(strand, see_exit(watch), boost::asio::detached);

  // The end of the game, or the player's stop, whichever comes first.
  const CancellationRegistration on_stop = watch->token.on_cancel([watch] {
    boost::asio::post(watch->strand, [watch] {
      watch->cancel_requested = true;
      watch->poke();
    });
  });
  while (!watch->exit && !watch->cancel_requested) co_await watch->sleep();
  bool stopped = false;
  if (!watch->exit) {
    stopped = true;
    // A failed kill changes nothing: the wait below still collects whatever end comes.
    (void)watch->child.kill_group();
    while (!watch->exit) co_await watch->sleep();
  }
  const std::int32_t code = watch->exit->code();

  // The output drains, for a bounded time: a process the game started may hold the pipes.
  const auto drain_until = Clock::now() + watch->timings.drain_limit;
  while (watch->pumps_running > 0 && Clock::now() < drain_until) {
    co_await watch->sleep(drain_until);
  }
  if (watch->pumps_running > 0) {
    log::warn(kConsoleTarget, "вывод игры не закрылся за " +
                                  std::to_string(watch->timings.drain_limit.count() / 1000) +
                                  "s после выхода — журнал может быть неполным");
    // What the game left holding its output would run on unseen, beside the next launch.
    (void)watch->child.kill_group();
    cancel_on(out_strand, out_signal);
    cancel_on(err_strand, err_signal);
    while (watch->pumps_running > 0) co_await watch->sleep();
  }
  // The game is a zombie already, so this does not block.
  (void)watch->child.wait();
  cancel_on(ticker_strand, ticker_signal);
  while (watch->ticker_running) co_await watch->sleep();
  flush_console_lines(*watch->host, *watch->game_log);

  {
    std::lock_guard lock(watch->game_log->mutex);
    if (watch->game_log->log.session() == watch->session) {
      watch->game_log->log.set_status(GameStatus::exited(code, stopped));
    }
  }
  log::info(kConsoleTarget, "игра «" + watch->build + "» завершилась", log::num("code", code),
            log::flag("stopped", stopped));
  co_await watch->host->release_running_game(watch->session);
  watch->host->send_exit(GameExitEvent{watch->session, watch->build, code, stopped});
}

}  // namespace

nlohmann::ordered_json serialize_game_started_event(const GameStartedEvent& event) {
  nlohmann::ordered_json json;
  json["session"] = event.session;
  json["build"] = event.build;
  return json;
}

nlohmann::ordered_json serialize_game_log_event(const GameLogEvent& event) {
  nlohmann::ordered_json json;
  json["session"] = event.session;
  json["lines"] = serialize_log_lines(event.lines);
  return json;
}

std::string game_log_event_json(const GameLogEvent& event) {
  std::string out = "{\"session\":";
  out += std::to_string(event.session);
  out += ",\"lines\":";
  append_log_lines_json(out, event.lines);
  out += '}';
  return out;
}

nlohmann::ordered_json serialize_game_exit_event(const GameExitEvent& event) {
  nlohmann::ordered_json json;
  json["session"] = event.session;
  json["build"] = event.build;
  json["code"] = event.code;
  json["stopped"] = event.stopped;
  return json;
}

namespace {

// Finds the secret in texts, with its search tables built once rather than at every line (a
// Boyer-Moore search: no quadratic worst case, and it skips ahead on a long needle).
class SecretFinder {
 public:
  explicit SecretFinder(std::string_view secret)
      : secret_(secret), searcher_(secret_.begin(), secret_.end()) {}

  [[nodiscard]] bool empty() const { return secret_.empty(); }
  [[nodiscard]] std::string_view secret() const { return secret_; }

  // The first occurrence at or after `from`.
  [[nodiscard]] std::size_t find(std::string_view text, std::size_t from = 0) const {
    if (secret_.empty() || from > text.size()) return std::string_view::npos;
    const auto hit =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher_);
    return hit == text.end() ? std::string_view::npos
                             : static_cast<std::size_t>(hit - text.begin());
  }

  // The copies that `mask` replaces: they never overlap, taken from the left; a copy that
  // overlaps one of them stays as it is.
  struct Copies {
    std::size_t count = 0;
    std::size_t end = 0;  // where the last of them ends; 0 when there is none
  };
  [[nodiscard]] Copies masked_copies(std::string_view text) const {
    Copies copies;
    for (std::size_t pos = find(text); pos != std::string_view::npos;
         pos = find(text, pos + secret_.size())) {
      ++copies.count;
      copies.end = pos + secret_.size();
    }
    return copies;
  }

  void mask(std::string& text) const {
    for (std::size_t pos = find(text); pos != std::string_view::npos;
         pos = find(text, pos + kMaskedSecret.size())) {
      text.replace(pos, secret_.size(), kMaskedSecret);
    }
  }

 private:
  std::string_view secret_;
  std::boyer_moore_searcher<std::string_view::const_iterator> searcher_;
};

// The bytes of a raw line without the ending that decoding removes.
std::string_view without_line_ending(std::string_view raw) {
  if (raw.ends_with('\n')) raw.remove_suffix(1);
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  return raw;
}

// The text of a line's raw bytes as the pump makes it, but for the masking of the text: the
// copies of the secret masked in the raw bytes (so that a token the length cap would cut is gone
// as well), then decoded. Returns whether the text is to be searched again: decoding may join a
// copy's parts (around an escape sequence or a colour code), and masking the raw bytes may
// change how far an escape sequence reaches; a line that decoding left as it was has been
// searched already.
bool decode_raw_masked(std::string_view raw, const SecretFinder& finder,
                       const TextEncoding& code_page, std::string& masked, std::string& text) {
  bool raw_masked = false;
  if (finder.find(raw) != std::string_view::npos) {
    masked.assign(raw);
    finder.mask(masked);
    raw = masked;
    raw_masked = true;
  }
  decode_game_output_line_into(raw, code_page, text);
  return !finder.empty() && (raw_masked || text != without_line_ending(raw));
}

// Where the longest tail of `piece` that starts at `from` or later and is a proper prefix of the
// secret starts; the piece's size when there is none.
std::size_t prefix_tail_start(std::string_view piece, std::string_view secret, std::size_t from) {
  for (; from < piece.size(); ++from) {
    const void* hit = std::memchr(piece.data() + from, secret[0], piece.size() - from);
    if (!hit) break;
    from = static_cast<std::size_t>(static_cast<const char*>(hit) - piece.data());
    if (secret.starts_with(piece.substr(from))) return from;
  }
  return piece.size();
}

// Where the longest tail of a full piece that may begin the secret starts (the piece's size when
// none may); at least a few bytes stay in the piece, so that every cut moves on.
std::size_t secret_tail_start(std::string_view piece, std::string_view secret) {
  if (secret.size() < 2 || piece.size() <= 4) return piece.size();
  return prefix_tail_start(piece, secret,
                           piece.size() - std::min(secret.size() - 1, piece.size() - 4));
}

// Where the first copy of the secret that stands across the cut begins, at `from` or later (a
// tail that may begin it); the piece's size when none does. `after` holds the bytes past the cut.
std::size_t copy_across_cut(std::string_view piece, std::string_view after, std::string_view secret,
                            std::size_t from) {
  for (std::size_t at = from; at < piece.size(); at = prefix_tail_start(piece, secret, at + 1)) {
    if (after.starts_with(secret.substr(piece.size() - at))) return at;
  }
  return piece.size();
}

// How many bytes at the end of a full piece go on with the next one: the longest tail that may
// begin the secret, so that a copy of it across the cut is masked whole there, then what is left
// of a character the cut splits. `after` holds the bytes past the cut, as many as a copy that
// begins in the piece needs, fewer only where the line or the output ends.
//
// A copy that stands across the cut is never split: the tail starts no later than it, nor inside
// the copy that the piece's masking replaces and that holds its start, so that both go on whole
// and the next piece masks them as the unsplit line would. Short of that bound the tail starts
// after every copy that the piece's masking replaces, in its bytes or in the text the pump makes
// of them, since a copy the tail cut would be seen in neither piece; a copy that overlaps a
// replaced one is left as the unsplit line would leave it, so it never keeps a later copy across
// the cut from going on. The text check only guesses from the piece: its text and the text of a
// shorter prefix differ for more than a split copy (a prefix that ends in the first byte of a
// character is read as UTF-8 where the whole piece is read with the code page, and the two meet
// the length cap at different places), so it never moves the tail past the bound.
std::size_t carry_at_cut(std::string_view piece, std::string_view after, const SecretFinder& finder,
                         const TextEncoding& code_page) {
  const std::string_view secret = finder.secret();
  std::size_t start = secret_tail_start(piece, secret);
  if (start == piece.size()) return incomplete_utf8_tail(piece);
  // Where the masking of the raw bytes stands depends on every copy before, so the whole piece
  // is searched, but only at a cut where a tail may begin the secret. Only the last copy it
  // replaces can reach the tail.
  const std::size_t end = finder.masked_copies(piece).end;
  std::size_t bound = copy_across_cut(piece, after, secret, start);
  if (bound < end && end - secret.size() >= 4) bound = end - secret.size();
  if (end > start) start = prefix_tail_start(piece, secret, end);
  if (start < bound) {
    // A copy that only the text shows is one the cut piece may no longer hold; a shorter tail
    // may leave it whole.
    std::string masked;
    std::string text;
    const auto text_copies = [&](std::string_view raw) {
      return decode_raw_masked(raw, finder, code_page, masked, text)
                 ? finder.masked_copies(text).count
                 : 0;
    };
    const std::size_t whole = text_copies(piece);
    while (whole > 0 && start < bound) {
      if (text_copies(piece.substr(0, start)) == whole) break;
      start = prefix_tail_start(piece, secret, start + 1);
    }
  }
  start = std::min(start, bound);
  return piece.size() - start + incomplete_utf8_tail(piece.substr(0, start));
}

}  // namespace

void mask_secret(std::string& text, std::string_view secret) {
  if (!secret.empty()) SecretFinder(secret).mask(text);
}

void flush_console_lines(GameWatchHost& host, LockedGameLog& game_log) {
  GameLogEvent event;
  {
    std::lock_guard lock(game_log.mutex);
    event.lines = game_log.log.take_unflushed_lines();
    event.session = game_log.log.session();
  }
  if (event.lines.empty()) return;
  host.send_log(event);
}

boost::asio::awaitable<void> pump_game_output(platform::UniqueFd pipe, OutputStream stream,
                                              std::shared_ptr<LockedGameLog> game_log,
                                              std::uint64_t session, std::string secret) {
  boost::asio::posix::stream_descriptor input(co_await boost::asio::this_coro::executor,
                                              pipe.release());
  const SecretFinder finder(secret);
  std::string masked;
  // The lines of one read, appended together: one lock for each read, not for each line. Their
  // strings stay, with the storage of older lines that the log gives back, for the next read.
  std::vector<std::string> pending;
  std::size_t pending_count = 0;
  const TextEncoding& code_page = ansi_code_page_encoding();
  const auto append = [&](std::string_view raw) {
    if (pending_count == pending.size()) pending.emplace_back();
    std::string& text = pending[pending_count++];
    if (decode_raw_masked(raw, finder, code_page, masked, text)) finder.mask(text);
  };
  const auto append_pending = [&] {
    if (pending_count == 0) return;
    {
      std::lock_guard lock(game_log->mutex);
      if (game_log->log.session() == session) {
        for (std::size_t i = 0; i < pending_count; ++i) {
          game_log->log.append_game_line_reusing(stream, pending[i]);
        }
      }
    }
    pending_count = 0;
  };

  // Past a full piece whose end may begin the token, the piece takes as many bytes more as show
  // whether a copy of it stands across the cut.
  const std::size_t lookahead = secret.size() > 1 ? secret.size() - 1 : 0;
  std::array<char, kReaderBuffer> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string piece;
  // How many bytes the piece takes before it is cut, or before the cut is looked at again.
  std::size_t fill = kMaxPiece;
  // What may begin the access token goes on with the next piece, so that a token across the cut
  // is masked there whole; so does a character the cut splits, and what the piece took past it.
  const auto cut = [&] {
    const std::string_view head(piece.data(), kMaxPiece);
    const std::size_t keep =
        kMaxPiece -
        carry_at_cut(head, std::string_view(piece).substr(kMaxPiece), finder, code_page);
    append(head.substr(0, keep));
    piece.erase(0, keep);
  };
  for (;;) {
    if (begin == end) {
      append_pending();
      boost::system::error_code ec;
      const std::size_t n = co_await input.async_read_some(
          boost::asio::buffer(buffer), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec || n == 0) {
        // The last line may come without a line feed; a read error ends the pump quietly.
        if (ec == boost::asio::error::eof) {
          while (piece.size() > kMaxPiece) cut();
          if (!piece.empty()) append(piece);
        }
        append_pending();
        co_return;
      }
      begin = 0;
      end = n;
    }
    const char* start = buffer.data() + begin;
    const std::size_t room = std::min(end - begin, fill - piece.size());
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', room));
    const std::size_t take = feed ? static_cast<std::size_t>(feed - start) + 1 : room;
    begin += take;
    if (feed && piece.empty()) {
      append(std::string_view(start, take));
      continue;
    }
    piece.append(start, take);
    if (feed) {
      while (piece.size() > kMaxPiece) cut();
      append(piece);
      piece.clear();
      fill = kMaxPiece;
    } else if (piece.size() == fill) {
      // A full piece is cut once nothing at its end may begin the token, or once the bytes past
      // it show whether a copy stands across the cut.
      while (piece.size() >= kMaxPiece &&
             (piece.size() >= kMaxPiece + lookahead ||
              secret_tail_start(std::string_view(piece.data(), kMaxPiece), finder.secret()) ==
                  kMaxPiece)) {
        cut();
      }
      fill = piece.size() < kMaxPiece ? kMaxPiece : kMaxPiece + lookahead;
    }
  }
}

GameWatchStart start_game_watch(boost::asio::any_io_executor executor,
                                std::shared_ptr<GameWatchHost> host,
                                std::shared_ptr<LockedGameLog> game_log, std::string build,
                                platform::ChildProcess child, std::string secret,
                                GameWatchTimings timings) {
  std::uint64_t session = 0;
  {
    std::lock_guard lock(game_log->mutex);
    session = game_log->log.reset_game_log(build);
  }
  CancellationToken token;
  host->send_started(GameStartedEvent{session, build});

  auto watch = std::make_shared<Watch>(std::move(executor), std::move(child));
  watch->out_pipe = watch->child.take_stdout();
  watch->err_pipe = watch->child.take_stderr();
  watch->host = std::move(host);
  watch->game_log = std::move(game_log);
  watch->session = session;
  watch->token = token;
  watch->build = std::move(build);
  watch->secret = std::move(secret);
  watch->timings = timings;
  const auto strand = watch->strand;
  boost::asio::co_spawn(strand, game_watcher(std::move(watch)), boost::asio::detached);
  return GameWatchStart{token, session};
}

}  // namespace tessaron::core
