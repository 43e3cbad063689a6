// The game log: the output of the current (or last) game session, decoded, classified by level
// and numbered, in a ring of at most 50,000 lines and 16 MiB of text. There is one for the whole
// run, behind one mutex (`LockedGameLog`); every operation below runs with that mutex held by
// its caller, and none blocks or fails.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::core {

inline constexpr std::uint64_t kGameLogLineLimit = 50'000;
inline constexpr std::uint64_t kGameLogTextLimit = 16'777'216;

enum class OutputStream : std::uint8_t { Out = 0, Err = 1 };
enum class LogLevel : std::uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

[[nodiscard]] std::string_view output_stream_label(OutputStream stream);
[[nodiscard]] std::string_view log_level_label(LogLevel level);

struct GameStatus {
  enum class State : std::uint8_t { Idle, Running, Exited };
  State state = State::Idle;
  // Only for Exited: the exit code (-1 when it was unavailable) and whether the launcher killed
  // the game on the player's request.
  std::int32_t code = 0;
  bool stopped = false;

  static GameStatus idle() { return {}; }
  static GameStatus running() { return {State::Running, 0, false}; }
  static GameStatus exited(std::int32_t code, bool stopped) {
    return {State::Exited, code, stopped};
  }
  friend bool operator==(const GameStatus&, const GameStatus&) = default;
};

struct LogLine {
  std::string text;
  std::uint64_t seq = 0;
  OutputStream stream = OutputStream::Out;
  LogLevel level = LogLevel::Info;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Consecutive held lines from `lines` on, whose storage `lines` keeps alive.
struct LogLinesPiece {
  std::shared_ptr<const LogLine> lines;
  std::size_t count = 0;
};

// Held lines, oldest first, that share the game log's storage rather than copy it: taking them
// under the log's lock copies no text, and they stay as they were after the lock is released
// (the log never changes a line it holds, and what is shared lives as long as its last holder).
class LogLines {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = LogLine;
    using difference_type = std::ptrdiff_t;
    using pointer = const LogLine*;
    using reference = const LogLine&;

    const_iterator() = default;
    reference operator*() const { return piece_->lines.get()[index_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++index_ == piece_->count) {
        ++piece_;
        index_ = 0;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class LogLines;
    explicit const_iterator(const LogLinesPiece* piece) : piece_(piece) {}
    const LogLinesPiece* piece_ = nullptr;
    std::size_t index_ = 0;
  };

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const_iterator begin() const { return const_iterator(pieces_.data()); }
  [[nodiscard]] const_iterator end() const {
    return const_iterator(pieces_.data() + pieces_.size());
  }
  [[nodiscard]] const LogLine& front() const { return *begin(); }
  [[nodiscard]] const LogLine& operator[](std::size_t index) const;
  [[nodiscard]] std::vector<LogLine> to_vector() const { return {begin(), end()}; }

  // Adds a piece of at least one line at the end.
  void append(LogLinesPiece piece);

 private:
  std::vector<LogLinesPiece> pieces_;
  std::size_t size_ = 0;
};

struct GameLogSnapshot {
  std::uint64_t session = 0;
  std::string build;
  GameStatus status;
  std::uint64_t dropped = 0;
  std::uint64_t limit = kGameLogLineLimit;
  std::uint64_t text_limit = kGameLogTextLimit;
  LogLines lines;
};

// The level a line gets from its first 200 bytes alone: the earliest level tag, else the crash
// markers' error; none when neither decides (the line then inherits).
[[nodiscard]] std::optional<LogLevel> classify_game_line(std::string_view text);

class GameLog {
 public:
  GameLog() = default;
  // A copy would share the blocks that the original still writes to.
  GameLog(const GameLog&) = delete;
  GameLog& operator=(const GameLog&) = delete;

  // Starts a new session for the build and returns its number (the first game of a run is 1).
  std::uint64_t reset_game_log(std::string build);
  // Classifies and appends one decoded line, then holds the ring within its limits.
  void append_game_line(OutputStream stream, std::string text);
  // The same, taking the text out of `text` and leaving in it the storage of a line dropped
  // earlier (or nothing), so that the caller can decode its next line into it.
  void append_game_line_reusing(OutputStream stream, std::string& text);
  // The held lines that no earlier call returned, oldest first (shared, not copied).
  [[nodiscard]] LogLines take_unflushed_lines();
  [[nodiscard]] GameLogSnapshot game_log_snapshot() const;
  // The last `count` held lines, oldest first.
  [[nodiscard]] std::vector<LogLine> tail_lines(std::uint64_t count) const;
  // The newest lines whose lengths plus one each fit the budget, joined by "\n" (at most
  // budget - 1 bytes); empty when the newest line alone does not fit.
  [[nodiscard]] std::string tail_text(std::uint64_t budget) const;

  [[nodiscard]] const std::string& build() const { return build_; }
  [[nodiscard]] std::uint64_t session() const { return session_; }
  [[nodiscard]] const GameStatus& status() const { return status_; }
  void set_status(GameStatus status) { status_ = status; }

  [[nodiscard]] std::uint64_t dropped() const { return dropped_; }
  [[nodiscard]] std::uint64_t text_bytes() const { return text_bytes_; }
  [[nodiscard]] std::uint64_t next_seq() const { return next_seq_; }
  [[nodiscard]] std::size_t line_count() const { return line_count_; }

 private:
  struct Block;
  struct BlockPool;
  static std::shared_ptr<BlockPool> make_block_pool();
  // An empty block, from the pool when it has one.
  std::shared_ptr<Block> new_block();
  // The held lines from `from_seq` on (at least the oldest held one).
  [[nodiscard]] LogLines lines_from(std::uint64_t from_seq) const;
  // Visits the held lines from the newest to the oldest while `visit` returns true.
  template <class Visit>
  void visit_from_newest(Visit&& visit) const;

  std::string build_;
  // The ring, in blocks of a fixed number of line slots: a slot is written once, and readers
  // share whole blocks, so appends never move or touch a line that was handed out.
  std::deque<std::shared_ptr<Block>> blocks_;
  std::size_t front_ = 0;  // slots of the first block whose lines were dropped
  std::shared_ptr<BlockPool> pool_ = make_block_pool();
  std::size_t line_count_ = 0;
  GameStatus status_;
  std::uint64_t session_ = 0;
  std::uint64_t next_seq_ = 0;
  std::uint64_t flush_mark_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t text_bytes_ = 0;
  std::array<std::optional<LogLevel>, 2> last_level_{};
};

// The one game log of the run and its mutex, shared by the pumps, the ticker, the watcher and
// the commands. Held for one operation at a time, never across a wait.
struct LockedGameLog {
  std::mutex mutex;
  GameLog log;
};

// JSON forms, keys in this order: {"seq","stream","level","text"}; {"state"[,"code","stopped"]};
// {"session","build","status","dropped","limit","textLimit","lines"}.
[[nodiscard]] nlohmann::ordered_json serialize_log_line(const LogLine& line);
[[nodiscard]] nlohmann::ordered_json serialize_log_lines(const std::vector<LogLine>& lines);
[[nodiscard]] nlohmann::ordered_json serialize_game_status(const GameStatus& status);
[[nodiscard]] nlohmann::ordered_json serialize_log_lines(const LogLines& lines);
[[nodiscard]] nlohmann::ordered_json serialize_game_log_snapshot(const GameLogSnapshot& snapshot);

// The same forms written straight to JSON text for the lines' two heavy paths (the `game:log`
// event and the snapshot), byte for byte the text the JSON library gives for the values above as
// the shell writes them (JsonText::Ascii).
void append_log_lines_json(std::string& out, const LogLines& lines);
[[nodiscard]] std::string game_log_snapshot_json(const GameLogSnapshot& snapshot);

}  // namespace tessaron::core
