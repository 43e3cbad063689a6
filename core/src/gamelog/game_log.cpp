#include "tessaron/core/gamelog/game_log.hpp"

#include <utility>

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
  // tag, and the rows are tried in table order there.
  for (std::size_t pos = head.find_first_of("/["); pos != std::string_view::npos;
       pos = head.find_first_of("/[", pos + 1)) {
    const std::string_view rest = head.substr(pos);
    for (const auto& row : kLevelTags) {
      if (row.tag[0] == rest[0] && rest.starts_with(row.tag)) return row.level;
    }
  }
  for (const auto marker : kCrashMarkers) {
    if (text.starts_with(marker)) return LogLevel::Error;
  }
  return std::nullopt;
}

std::uint64_t GameLog::reset_game_log(std::string build) {
  build_ = std::move(build);
  std::deque<LogLine>().swap(lines_);  // releases the storage, not only the elements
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
  auto& last = last_level_[static_cast<std::size_t>(stream)];
  LogLevel level = stream == OutputStream::Out ? LogLevel::Info : LogLevel::Warn;
  if (const auto decided = classify_game_line(text)) {
    level = *decided;
  } else if (last) {
    level = *last;
  }
  last = level;
  text_bytes_ += text.size();
  lines_.push_back(LogLine{std::move(text), next_seq_, stream, level});
  ++next_seq_;
  while (lines_.size() > kGameLogLineLimit || text_bytes_ > kGameLogTextLimit) {
    text_bytes_ -= lines_.front().text.size();
    lines_.pop_front();
    ++dropped_;
  }
}

std::vector<LogLine> GameLog::take_unflushed_lines() {
  const std::uint64_t first = next_seq_ - lines_.size();
  const std::uint64_t skip = flush_mark_ >= first ? flush_mark_ - first : 0;
  std::vector<LogLine> out;
  if (skip < lines_.size()) {
    out.assign(lines_.begin() + static_cast<std::ptrdiff_t>(skip), lines_.end());
  }
  flush_mark_ = next_seq_;
  return out;
}

GameLogSnapshot GameLog::game_log_snapshot() const {
  GameLogSnapshot snapshot;
  snapshot.session = session_;
  snapshot.build = build_;
  snapshot.status = status_;
  snapshot.dropped = dropped_;
  snapshot.lines.assign(lines_.begin(), lines_.end());
  return snapshot;
}

std::vector<LogLine> GameLog::tail_lines(std::uint64_t count) const {
  const std::size_t take = count < lines_.size() ? static_cast<std::size_t>(count) : lines_.size();
  return {lines_.end() - static_cast<std::ptrdiff_t>(take), lines_.end()};
}

std::string GameLog::tail_text(std::uint64_t budget) const {
  std::uint64_t sum = 0;
  std::size_t taken = 0;
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    const std::uint64_t next = sum + it->text.size() + 1;
    if (next > budget) break;
    sum = next;
    ++taken;
  }
  std::string out;
  if (taken == 0) return out;
  out.reserve(static_cast<std::size_t>(sum - 1));
  const auto first = lines_.end() - static_cast<std::ptrdiff_t>(taken);
  for (auto it = first; it != lines_.end(); ++it) {
    if (it != first) out += '\n';
    out += it->text;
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

nlohmann::ordered_json serialize_log_lines(const std::vector<LogLine>& lines) {
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& line : lines) json.push_back(serialize_log_line(line));
  return json;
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

}  // namespace tessaron::core
