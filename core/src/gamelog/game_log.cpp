#include "tessaron/core/gamelog/game_log.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "tessaron/core/base/json_writer.hpp"

namespace tessaron::core {
namespace {

struct LevelTag {
  std::string_view tag;
  LogLevel level;
};

// Order matters: on equal positions the earlier row wins.
constexpr std::array<LevelTag, 17> kLevelTags = {{
    {"/TRACE]", LogLevel::Debug},
    {"/DEBUG]", LogLevel::Debug},
    {"/INFO]", LogLevel::Info},
    {"/WARN]", LogLevel::Warn},
    {"/ERROR]", LogLevel::Error},
    {"/FATAL]", LogLevel::Error},
    {"[TRACE]", LogLevel::Debug},
    {"[DEBUG]", LogLevel::Debug},
    {"[FINE]", LogLevel::Debug},
    {"[FINER]", LogLevel::Debug},
    {"[INFO]", LogLevel::Info},
    {"[WARN]", LogLevel::Warn},
    {"[WARNING]", LogLevel::Warn},
    {"[ERROR]", LogLevel::Error},
    {"[SEVERE]", LogLevel::Error},
    {"[FATAL]", LogLevel::Error},
    {"[STDERR]", LogLevel::Warn},
}};

constexpr std::array<std::string_view, 5> kCrashMarkers = {
    "Exception in thread ", "Error: ", "Error occurred during initialization",
    "---- Minecraft Crash Report ----", "#@!@# Game crashed!"};

constexpr std::size_t kHeadBytes = 200;

// The first 200 bytes, ending before a character that byte 200 would cut.
std::string_view line_head(std::string_view text) {
  if (text.size() <= kHeadBytes) return text;
  std::size_t end = kHeadBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string_view output_stream_label(OutputStream stream) {
  return stream == OutputStream::Out ? "out" : "err";
}

std::string_view log_level_label(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warn:
      return "warn";
    case LogLevel::Error:
      break;
  }
  return "error";
}

std::optional<LogLevel> classify_game_line(std::string_view text) {
  const std::string_view head = line_head(text);
  // Every tag opens with '/' or '['; the first position where a tag matches holds the earliest
  // tag, and the rows are tried in table order there. One pass over the head: at an opener only
  // the rows of that opener whose second letter follows it are compared.
  const char* const data = head.data();
  const std::size_t n = head.size();
  for (std::size_t pos = 0; pos + 1 < n; ++pos) {
    const char opener = data[pos];
    if (opener != '/' && opener != '[') continue;
    const char letter = data[pos + 1];
    const std::string_view rest(data + pos, n - pos);
    for (const auto& row : kLevelTags) {
      if (row.tag[0] == opener && row.tag[1] == letter && rest.starts_with(row.tag)) {
        return row.level;
      }
    }
  }
  for (const auto marker : kCrashMarkers) {
    if (text.starts_with(marker)) return LogLevel::Error;
  }
  return std::nullopt;
}

// A block closes at this many lines, or once its text reaches this many bytes, so that the text
// of dropped lines a block still keeps stays small beside the ring's own limit.
constexpr std::size_t kBlockLines = 1'024;
constexpr std::uint64_t kBlockBytes = 262'144;

struct GameLog::Block {
  std::array<LogLine, kBlockLines> lines;
  std::size_t count = 0;  // slots written
  std::uint64_t bytes = 0;
  [[nodiscard]] bool closed() const { return count == kBlockLines || bytes >= kBlockBytes; }
};

// Blocks that their last holder gave back, with their old texts' storage, for new lines: under a
// flood the console's batch holds most of the ring, and the blocks it lets go would otherwise be
// freed on its thread, a whole block's texts at once, and allocated afresh by the pump.
constexpr std::size_t kPooledBlocks = 32;

struct GameLog::BlockPool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Block>> blocks;
};

std::shared_ptr<GameLog::BlockPool> GameLog::make_block_pool() {
  return std::make_shared<BlockPool>();
}

std::shared_ptr<GameLog::Block> GameLog::new_block() {
  std::unique_ptr<Block> block;
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->blocks.empty()) {
      block = std::move(pool_->blocks.back());
      pool_->blocks.pop_back();
    }
  }
  if (!block) block = std::make_unique<Block>();
  block->count = 0;
  block->bytes = 0;
  return {block.release(), [pool = pool_](Block* gone) {
            std::unique_ptr<Block> owned(gone);
            std::lock_guard lock(pool->mutex);
            if (pool->blocks.size() < kPooledBlocks) pool->blocks.push_back(std::move(owned));
          }};
}

const LogLine& LogLines::operator[](std::size_t index) const {
  for (const auto& piece : pieces_) {
    if (index < piece.count) return piece.lines.get()[index];
    index -= piece.count;
  }
  std::abort();  // out of range
}

void LogLines::append(LogLinesPiece piece) {
  size_ += piece.count;
  pieces_.push_back(std::move(piece));
}

std::uint64_t GameLog::reset_game_log(std::string build) {
  build_ = std::move(build);
  std::deque<std::shared_ptr<Block>>().swap(blocks_);  // releases the storage, not only the lines
  {
    std::lock_guard lock(pool_->mutex);
    pool_->blocks.clear();
  }
  front_ = 0;
  line_count_ = 0;
  status_ = GameStatus::running();
  ++session_;
  next_seq_ = 0;
  flush_mark_ = 0;
  dropped_ = 0;
  text_bytes_ = 0;
  last_level_ = {};
  return session_;
}

void GameLog::append_game_line(OutputStream stream, std::string text) {
  append_game_line_reusing(stream, text);
}

void GameLog::append_game_line_reusing(OutputStream stream, std::string& text) {
  auto& last = last_level_[static_cast<std::size_t>(stream)];
  LogLevel level = stream == OutputStream::Out ? LogLevel::Info : LogLevel::Warn;
  if (const auto decided = classify_game_line(text)) {
    level = *decided;
  } else if (last) {
    level = *last;
  }
  last = level;
  text_bytes_ += text.size();
  if (blocks_.empty() || blocks_.back()->closed()) blocks_.push_back(new_block());
  Block& back = *blocks_.back();
  back.bytes += text.size();
  LogLine& slot = back.lines[back.count++];
  slot.text.swap(text);  // a used block's slot gives back the old line's storage
  slot.seq = next_seq_;
  slot.stream = stream;
  slot.level = level;
  ++line_count_;
  ++next_seq_;
  while (line_count_ > kGameLogLineLimit || text_bytes_ > kGameLogTextLimit) {
    // The oldest slot is left as it is (a reader may share it) and goes with its block. A block
    // goes as soon as it holds no line, the last one too: a line over the text limit drops
    // itself, and a block it closed would otherwise stay in front of the next line's block.
    text_bytes_ -= blocks_.front()->lines[front_].text.size();
    --line_count_;
    ++dropped_;
    if (++front_ == blocks_.front()->count) {
      blocks_.pop_front();
      front_ = 0;
    }
  }
}

LogLines GameLog::lines_from(std::uint64_t from_seq) const {
  LogLines out;
  const std::uint64_t first = next_seq_ - line_count_;
  std::uint64_t skip = from_seq > first ? from_seq - first : 0;
  std::size_t begin = front_;
  for (const auto& block : blocks_) {
    const std::size_t held = block->count - begin;
    if (skip >= held) {
      skip -= held;
    } else {
      const std::size_t at = begin + static_cast<std::size_t>(skip);
      out.append({std::shared_ptr<const LogLine>(block, &block->lines[at]), block->count - at});
      skip = 0;
    }
    begin = 0;
  }
  return out;
}

template <class Visit>
void GameLog::visit_from_newest(Visit&& visit) const {
  for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
    const std::size_t low = block == std::prev(blocks_.rend()) ? front_ : 0;
    for (std::size_t i = (*block)->count; i > low; --i) {
      if (!visit((*block)->lines[i - 1])) return;
    }
  }
}

LogLines GameLog::take_unflushed_lines() {
  LogLines out = lines_from(flush_mark_);
  flush_mark_ = next_seq_;
  return out;
}

GameLogSnapshot GameLog::game_log_snapshot() const {
  GameLogSnapshot snapshot;
  snapshot.session = session_;
  snapshot.build = build_;
  snapshot.status = status_;
  snapshot.dropped = dropped_;
  snapshot.lines = lines_from(0);
  return snapshot;
}

std::vector<LogLine> GameLog::tail_lines(std::uint64_t count) const {
  std::vector<LogLine> out;
  visit_from_newest([&](const LogLine& line) {
    if (out.size() >= count) return false;
    out.push_back(line);
    return true;
  });
  std::reverse(out.begin(), out.end());
  return out;
}

std::string GameLog::tail_text(std::uint64_t budget) const {
  std::uint64_t sum = 0;
  std::vector<std::string_view> taken;
  visit_from_newest([&](const LogLine& line) {
    const std::uint64_t next = sum + line.text.size() + 1;
    if (next > budget) return false;
    sum = next;
    taken.push_back(line.text);
    return true;
  });
  std::string out;
  if (taken.empty()) return out;
  out.reserve(static_cast<std::size_t>(sum - 1));
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (it != taken.rbegin()) out += '\n';
    out += *it;
  }
  return out;
}

nlohmann::ordered_json serialize_log_line(const LogLine& line) {
  nlohmann::ordered_json json;
  json["seq"] = line.seq;
  json["stream"] = output_stream_label(line.stream);
  json["level"] = log_level_label(line.level);
  json["text"] = line.text;
  return json;
}

namespace {

template <class Lines>
nlohmann::ordered_json log_lines_array(const Lines& lines) {
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& line : lines) json.push_back(serialize_log_line(line));
  return json;
}

}  // namespace

nlohmann::ordered_json serialize_log_lines(const std::vector<LogLine>& lines) {
  return log_lines_array(lines);
}

nlohmann::ordered_json serialize_log_lines(const LogLines& lines) {
  return log_lines_array(lines);
}

nlohmann::ordered_json serialize_game_status(const GameStatus& status) {
  nlohmann::ordered_json json;
  switch (status.state) {
    case GameStatus::State::Idle:
      json["state"] = "idle";
      break;
    case GameStatus::State::Running:
      json["state"] = "running";
      break;
    case GameStatus::State::Exited:
      json["state"] = "exited";
      json["code"] = status.code;
      json["stopped"] = status.stopped;
      break;
  }
  return json;
}

nlohmann::ordered_json serialize_game_log_snapshot(const GameLogSnapshot& snapshot) {
  nlohmann::ordered_json json;
  json["session"] = snapshot.session;
  json["build"] = snapshot.build;
  json["status"] = serialize_game_status(snapshot.status);
  json["dropped"] = snapshot.dropped;
  json["limit"] = snapshot.limit;
  json["textLimit"] = snapshot.text_limit;
  json["lines"] = serialize_log_lines(snapshot.lines);
  return json;
}

namespace {

void append_number(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

void append_log_lines_json(std::string& out, const LogLines& lines) {
  std::size_t text = 0;
  for (const auto& line : lines) text += line.text.size();
  out.reserve(out.size() + text + lines.size() * 64 + 2);
  out += '[';
  bool first = true;
  for (const auto& line : lines) {
    if (!first) out += ',';
    first = false;
    out += "{\"seq\":";
    append_number(out, line.seq);
    out += ",\"stream\":\"";
    out += output_stream_label(line.stream);
    out += "\",\"level\":\"";
    out += log_level_label(line.level);
    out += "\",\"text\":";
    append_json_string(out, line.text);
    out += '}';
  }
  out += ']';
}

std::string game_log_snapshot_json(const GameLogSnapshot& snapshot) {
  std::string out = "{\"session\":";
  append_number(out, snapshot.session);
  out += ",\"build\":";
  append_json_string(out, snapshot.build);
  out += ",\"status\":";
  out += serialize_game_status(snapshot.status)
             .dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  out += ",\"dropped\":";
  append_number(out, snapshot.dropped);
  out += ",\"limit\":";
  append_number(out, snapshot.limit);
  out += ",\"textLimit\":";
  append_number(out, snapshot.text_limit);
  out += ",\"lines\":";
  append_log_lines_json(out, snapshot.lines);
  out += '}';
  return out;
}

}  // namespace tessaron::core
