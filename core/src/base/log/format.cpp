/*
 * Builds one log line from a UTC timestamp with microseconds, a five-character level word, the
 * target (file layer only), the message and name=value fields. ANSI codes are added only when
 * colour is asked for and the layer is the console, and each painted piece is closed by a reset.
 * console_colour turns the value of a colour-opt-out variable into that switch.
 */
#include <cstdio>

#include "tessaron/core/base/log_detail.hpp"

namespace tessaron::core::log::detail {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";

// Each word is five characters, with WARN and INFO padded by a leading space so the message column
// lines up. A level outside the enum gives five question marks.
std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?????";
}

// A level outside the enum gets no colour code, so only the reset after it is written.
std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";  // red
    case Level::Warn:
      return "\x1b[33m";  // yellow
    case Level::Info:
      return "\x1b[32m";  // green
    case Level::Debug:
      return "\x1b[34m";  // blue
    case Level::Trace:
      return "\x1b[35m";  // magenta
  }
  return "";
}

}  // namespace

// Truncates toward the past to whole microseconds, then splits into the civil date of that day and
// the time since midnight. For example, 1.5 s after midnight prints its time part as
// T00:00:01.500000Z; a four-digit year gives 27 characters, well inside the 40-byte buffer.
std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(when);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss time{micros - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return buf;
}

std::string format_line(Layer layer, bool colour, std::chrono::system_clock::time_point when,
                        Level level, std::string_view target, std::string_view message,
                        std::span<const Field> fields) {
  // Colour codes belong to the console alone.
  const bool paint = colour && layer == Layer::Console;
  std::string line;
  // An estimate only: 64 bytes for timestamp, level and colour codes, and about 24 per field; a
  // longer line just reallocates.
  line.reserve(64 + target.size() + message.size() + fields.size() * 24);

  if (paint) line.append(kDim);
  line.append(format_timestamp(when));
  if (paint) line.append(kReset);
  line.push_back(' ');

  if (paint) line.append(level_colour(level));
  line.append(level_text(level));
  if (paint) line.append(kReset);
  line.push_back(' ');

  // Only the file layer names the target; console lines leave it out.
  if (layer == Layer::File) {
    line.append(target);
    line.append(": ");
  }

  line.append(message);
  // The level part already ends in a space, so with an empty message the first field follows it
  // directly; every later field gets one separating space.
  bool first = message.empty();
  for (const Field& field : fields) {
    if (!first) line.push_back(' ');
    first = false;
    if (paint) line.append("\x1b[3m");  // italic field name
    line.append(field.name);
    if (paint) line.append(kReset);
    line.push_back('=');
    line.append(field.value);
  }
  return line;
}

// Any non-empty value, whatever it says, turns colour off; a null or empty value keeps it on.
bool console_colour(const char* no_color) {
  return no_color == nullptr || *no_color == '\0';
}

}  // namespace tessaron::core::log::detail
