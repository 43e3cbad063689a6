// JSON strings written straight into text, for the few large outputs that are not built as
// values first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaron::core {

enum class JsonText : std::uint8_t {
  // Every character past ASCII escaped (\u, surrogate pairs past U+FFFF) and malformed UTF-8 as
  // U+FFFD: byte for byte what the JSON library writes with ASCII output and its replacing error
  // handler, the form the shell gives the page.
  Ascii,
  // Bytes past ASCII (and DEL) as they stand, unchecked.
  Utf8,
};

// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text, JsonText form = JsonText::Ascii);

}  // namespace tessaron::core
