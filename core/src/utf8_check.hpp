// UTF-8 checks the configuration readers need: whether bytes are well-formed UTF-8 and whether
// a text holds nothing but Unicode white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaron::core::detail {

// The length of the well-formed UTF-8 sequence starting at `text[i]` (1 to 4), or 0 when
// the bytes there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);

// True when every character of the (well-formed) text has the Unicode White_Space property.
bool is_unicode_blank(std::string_view text);

}  // namespace tessaron::core::detail
