/*
 * A pull-style JSON reader over a text buffer with one cursor, pos_. Callers ask for the type they
 * expect (string, boolean, integer, null, map, record, array, skip or any). Each call consumes
 * exactly one value or fails with a message that carries the line and column. Containers entered
 * by map, record, array and any are counted in nesting_ against max_nesting_, where 0 means no
 * limit. skip adds its own open containers without recursing, and any also caps its recursion at
 * kMaxDepth. finish() is called after the top value to refuse trailing text.
 */
#include "tessaron/core/base/json_reader.hpp"

#include <charconv>
#include <limits>
#include <vector>

#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core::json {
namespace {

// Objects and arrays that `any` builds may nest this deep; deeper input is refused so that
// building and destroying the value cannot exhaust the stack.
constexpr int kMaxDepth = 128;

// Only these four bytes count as JSON whitespace; a form feed or a non-breaking space is classed
// as Other and refused.
bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Quotes and escapes a string for error messages; nlohmann's replace handler substitutes U+FFFD
// for invalid UTF-8 instead of throwing.
std::string quote_text(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string Reader::error(std::string_view message) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::string(message) + " at line " + std::to_string(line) + " column " +
         std::to_string(pos_ - line_start);
}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Classifies by the first byte only; "tru" is reported as True and refused later by read_literal.
// A leading '+' or '.' is Other.
Reader::Token Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return Token::End;
  switch (text_[pos_]) {
    case '{':
      return Token::Object;
    case '[':
      return Token::Array;
    case '"':
      return Token::String;
    case 't':
      return Token::True;
    case 'f':
      return Token::False;
    case 'n':
      return Token::Null;
    default:
      break;
  }
  const char c = text_[pos_];
  if (c == '-' || (c >= '0' && c <= '9')) return Token::Number;
  return Token::Other;
}

// Fails at the byte under the cursor, counting it as read.
std::unexpected<std::string> Reader::syntax(std::string_view message) {
  if (pos_ < text_.size()) ++pos_;
  return std::unexpected(error(message));
}

// Skips whitespace first. At end of text the cursor stays put and the message names what was being
// parsed; a wrong byte is consumed and reported as "expected `c`".
Status Reader::expect_byte(char c, std::string_view what) {
  skip_ws();
  if (pos_ >= text_.size())
    return std::unexpected(error(std::string("EOF while parsing ") + std::string(what)));
  if (text_[pos_] != c) return syntax(std::string("expected `") + c + "`");
  ++pos_;
  return {};
}

// Compares the exact word, so "nul" at the end of the text or "nulL" both fail.
Status Reader::read_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return syntax("expected ident");
  pos_ += word.size();
  return {};
}

bool Reader::take_null() {
  // A malformed literal is left in place for the caller's own read to refuse.
  if (peek() != Token::Null || text_.substr(pos_, 4) != "null") return false;
  pos_ += 4;
  return true;
}

// Precondition: the cursor is on the opening quote. Plain bytes are copied, multi-byte UTF-8 is
// validated and copied whole, and escapes are decoded to UTF-8.
Parsed<std::string> Reader::read_string_token() {
  ++pos_;  // the opening quote
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    // Raw control bytes, literal newlines and tabs among them, must be escaped inside JSON
    // strings.
    if (static_cast<unsigned char>(c) < 0x20) {
      return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      const utf8::Decoded d = utf8::decode_at(text_, pos_);
      if (d.code_point == utf8::kInvalid) return syntax("invalid UTF-8 in string");
      const std::size_t n = d.length;
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char e = text_[pos_];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u':
        break;
      default:
        return syntax("invalid escape");
    }
    ++pos_;
    if (e != 'u') continue;
    auto hex4 = [&]() -> Parsed<char32_t> {
      char32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
        const int h = hex_value(text_[pos_]);
        if (h < 0) {
          // The bad digit is counted as read, so the reported column points at it.
          ++pos_;
          return std::unexpected(error("invalid escape"));
        }
        v = (v << 4) | static_cast<char32_t>(h);
        ++pos_;
      }
      return v;
    };
    auto cp = hex4();
    if (!cp) return std::unexpected(std::move(cp.error()));
    // A low surrogate is valid only as the second half of a pair.
    if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
      return std::unexpected(error("lone trailing surrogate in hex escape"));
    }
    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") {
        return std::unexpected(error("lone leading surrogate in hex escape"));
      }
      pos_ += 2;
      auto low = hex4();
      if (!low) return std::unexpected(std::move(low.error()));
      if (*low < 0xDC00 || *low > 0xDFFF) {
        return std::unexpected(error("lone leading surrogate in hex escape"));
      }
      *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    utf8::append(out, *cp);
  }
}

// Checks JSON number grammar without converting and returns a view into the text; integral is true
// only with no fraction or exponent. A lone '-', "1." and "1e" fail. "012" yields "0" and leaves
// "12", which the next read refuses.
Parsed<std::string_view> Reader::read_number_token(bool& integral) {
  const std::size_t start = pos_;
  auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  integral = true;
  if (text_[pos_] == '-') ++pos_;
  if (!digit()) return syntax("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit()) ++pos_;
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (!digit()) return syntax("invalid number");
    while (digit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit()) return syntax("invalid number");
    while (digit()) ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

// Consumes the value that does not have the expected type and describes it.
Status Reader::type_error(std::string_view expected) {
  // Always returns an error. Containers have only their opening byte consumed, while scalars are
  // read whole so the message can show them, as in "invalid type: string \"x\", expected u32".
  std::string found;
  switch (peek()) {
    case Token::Object:
      ++pos_;
      found = "map";
      break;
    case Token::Array:
      ++pos_;
      found = "sequence";
      break;
    case Token::String: {
      auto s = read_string_token();
      if (!s) return std::unexpected(std::move(s.error()));
      found = "string " + quote_text(*s);
      break;
    }
    case Token::Number: {
      bool integral = false;
      auto n = read_number_token(integral);
      if (!n) return std::unexpected(std::move(n.error()));
      found = (integral ? "integer `" : "floating point `") + std::string(*n) + "`";
      break;
    }
    case Token::True:
    case Token::False: {
      const bool value = text_[pos_] == 't';
      if (auto s = read_literal(value ? "true" : "false"); !s) return s;
      found = value ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Token::Null:
      if (auto s = read_literal("null"); !s) return s;
      found = "null";
      break;
    case Token::End:
      return std::unexpected(error("EOF while parsing a value"));
    case Token::Other:
      // A UTF-8 byte-order mark is recognised only at the very start of the text.
      if (pos_ == 0 && text_.starts_with("\xEF\xBB\xBF")) {
        return syntax("byte-order mark is not allowed");
      }
      return syntax("expected value");
  }
  return std::unexpected(error("invalid type: " + found + ", expected " + std::string(expected)));
}

Parsed<std::string> Reader::string() {
  if (peek() != Token::String) return std::unexpected(type_error("a string").error());
  return read_string_token();
}

Parsed<bool> Reader::boolean() {
  const Token t = peek();
  if (t != Token::True && t != Token::False) {
    return std::unexpected(type_error("a boolean").error());
  }
  if (auto s = read_literal(t == Token::True ? "true" : "false"); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return t == Token::True;
}

// A fraction or exponent is refused even when the value is whole, such as 1.0 or 1e3. magnitude
// stays empty when the digits overflow 64 bits, such as 18446744073709551616, so callers report
// the original text as out of range.
Parsed<Reader::IntegerToken> Reader::integer_token(std::string_view what) {
  if (peek() != Token::Number) return std::unexpected(type_error(what).error());
  bool integral = false;
  auto token = read_number_token(integral);
  if (!token) return std::unexpected(std::move(token.error()));
  const std::string_view t = *token;
  if (!integral) {
    return std::unexpected(error("invalid type: floating point `" + std::string(t) +
                                 "`, expected " + std::string(what)));
  }
  IntegerToken out{std::string(t), t.front() == '-', std::nullopt};
  const std::string_view digits = out.negative ? t.substr(1) : t;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc() && end == digits.data() + digits.size()) out.magnitude = value;
  return out;
}

std::unexpected<std::string> Reader::out_of_range(const IntegerToken& token,
                                                  std::string_view what) {
  return std::unexpected(
      error("invalid value: integer `" + token.text + "`, expected " + std::string(what)));
}

Parsed<std::uint32_t> Reader::u32() {
  auto token = integer_token("u32");
  if (!token) return std::unexpected(std::move(token.error()));
  const auto m = token->magnitude;
  // "-0" is accepted as 0; any other negative value is out of range.
  if (!m || *m > std::numeric_limits<std::uint32_t>::max() || (token->negative && *m != 0)) {
    return out_of_range(*token, "u32");
  }
  return static_cast<std::uint32_t>(*m);
}

Parsed<std::uint64_t> Reader::u64() {
  auto token = integer_token("u64");
  if (!token) return std::unexpected(std::move(token.error()));
  const auto m = token->magnitude;
  if (!m || (token->negative && *m != 0)) return out_of_range(*token, "u64");
  return *m;
}

Parsed<std::int32_t> Reader::i32() {
  auto token = integer_token("i32");
  if (!token) return std::unexpected(std::move(token.error()));
  const auto m = token->magnitude;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
  // The negative side allows one more: -2147483648 fits, but 2147483648 does not.
  if (!m || *m > kMaxPositive + (token->negative ? 1 : 0)) return out_of_range(*token, "i32");
  // Negating in 64 bits keeps -2147483648 from overflowing before the narrowing cast.
  return token->negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*m))
                         : static_cast<std::int32_t>(*m);
}

Status Reader::null() {
  if (peek() != Token::Null) return type_error("unit");
  return read_literal("null");
}

// A limit of 0 means unlimited; each caller lowers nesting_ again once its container closes.
Status Reader::enter() {
  if (max_nesting_ != 0 && nesting_ + 1 > max_nesting_) {
    return syntax("recursion limit exceeded");
  }
  ++nesting_;
  return {};
}

// Reads the members of an object whose opening brace was consumed; `member` reads the value of
// each key. Shared by maps, records and `any`.
Status Reader::object_members(const std::function<Status(std::string)>& member) {
  // "{}" returns before any member. Otherwise each member is a string key, a colon and a value
  // that the callback must consume, followed by ',' or '}'.
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    return {};
  }
  for (;;) {
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
    if (text_[pos_] != '"') return syntax("key must be a string");
    auto key = read_string_token();
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto colon = expect_byte(':', "an object"); !colon) return colon;
    if (auto m = member(std::move(*key)); !m) return m;
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
    if (text_[pos_] == '}') {
      ++pos_;
      return {};
    }
    if (text_[pos_] != ',') return syntax("expected `,` or `}`");
    ++pos_;
    skip_ws();
    // After a comma, a closing brace is refused as a trailing comma.
    if (pos_ < text_.size() && text_[pos_] == '}') return syntax("trailing comma");
  }
}

// entry receives each key and must read the value; repeated keys are passed on as they come.
Status Reader::map(const std::function<Status(std::string key)>& entry) {
  if (peek() != Token::Object) return type_error("a map");
  if (auto level = enter(); !level) return level;
  ++pos_;
  auto members = object_members(entry);
  --nesting_;
  return members;
}

// Keys are matched exactly against fields; unknown keys are skipped and a repeated known key
// fails. Required fields are checked after the closing brace, so with a required a, the input
// {"b":1} fails with missing field `a`.
Status Reader::record(std::string_view name, std::span<const FieldSpec> fields,
                      const std::function<Status(std::size_t)>& field) {
  const std::string expected = "struct " + std::string(name);
  if (peek() != Token::Object) return type_error(expected);
  if (auto level = enter(); !level) return level;
  ++pos_;
  std::vector<bool> seen(fields.size(), false);
  auto member = [&](std::string key) -> Status {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      if (seen[i]) return std::unexpected(error("duplicate field `" + key + "`"));
      seen[i] = true;
      // The callback gets the field's index in fields and must read exactly one value.
      return field(i);
    }
    return skip();
  };
  if (auto m = object_members(member); !m) return m;
  --nesting_;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(error("missing field `" + std::string(fields[i].key) + "`"));
    }
  }
  return {};
}

// element must consume one value per call. "[]" closes at once, and "[1,]" fails as a trailing
// comma.
Status Reader::array(const std::function<Status()>& element) {
  if (peek() != Token::Array) return type_error("a sequence");
  if (auto level = enter(); !level) return level;
  ++pos_;
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    --nesting_;
    return {};
  }
  for (;;) {
    if (auto e = element(); !e) return e;
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a list"));
    if (text_[pos_] == ']') {
      ++pos_;
      --nesting_;
      return {};
    }
    if (text_[pos_] != ',') return syntax("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return syntax("trailing comma");
  }
}

Status Reader::skip() {
  // Iterative, so that a skipped value of any depth costs no stack: `open` holds the closing
  // byte of every container entered.
  std::vector<char> open;
  for (;;) {
    // One value starts here.
    switch (peek()) {
      case Token::Object:
      case Token::Array: {
        const char close = text_[pos_] == '{' ? '}' : ']';
        // The limit counts the reader's current nesting plus every container skip has opened.
        if (max_nesting_ != 0 && nesting_ + open.size() + 1 > max_nesting_) {
          return syntax("recursion limit exceeded");
        }
        ++pos_;
        skip_ws();
        // An empty container closes at once and counts as a finished value.
        if (pos_ < text_.size() && text_[pos_] == close) {
          ++pos_;
          break;
        }
        open.push_back(close);
        // Entering an object reads its first key and colon, so the loop resumes at a value.
        if (close == '}') {
          if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
          if (text_[pos_] != '"') return syntax("key must be a string");
          if (auto k = read_string_token(); !k) return std::unexpected(std::move(k.error()));
          if (auto c = expect_byte(':', "an object"); !c) return c;
        }
        continue;
      }
      case Token::String:
        if (auto s = read_string_token(); !s) return std::unexpected(std::move(s.error()));
        break;
      case Token::Number: {
        bool integral = false;
        if (auto n = read_number_token(integral); !n) return std::unexpected(std::move(n.error()));
        break;
      }
      case Token::True:
        if (auto s = read_literal("true"); !s) return s;
        break;
      case Token::False:
        if (auto s = read_literal("false"); !s) return s;
        break;
      case Token::Null:
        if (auto s = read_literal("null"); !s) return s;
        break;
      case Token::End:
        return std::unexpected(error("EOF while parsing a value"));
      case Token::Other:
        return type_error("a value");
    }
    // A value ended: close finished containers, or move on to the next member.
    for (;;) {
      // Closing a container ends a value of its parent, so the loop repeats until a comma or the
      // outermost close.
      if (open.empty()) return {};
      skip_ws();
      if (pos_ >= text_.size()) {
        return std::unexpected(
            error(open.back() == '}' ? "EOF while parsing an object" : "EOF while parsing a list"));
      }
      if (text_[pos_] == open.back()) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (text_[pos_] != ',') {
        return syntax(open.back() == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      ++pos_;
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == open.back()) return syntax("trailing comma");
      // Inside an object, each member after a comma starts with its key and colon.
      if (open.back() == '}') {
        if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
        if (text_[pos_] != '"') return syntax("key must be a string");
        if (auto k = read_string_token(); !k) return std::unexpected(std::move(k.error()));
        if (auto c = expect_byte(':', "an object"); !c) return c;
      }
      break;
    }
  }
}

Parsed<nlohmann::ordered_json> Reader::any() {
  return any_at(0);
}

// depth counts containers below the top value; kMaxDepth stops recursion at 128 levels even when
// max_nesting_ is 0.
Parsed<nlohmann::ordered_json> Reader::any_at(int depth) {
  using Value = nlohmann::ordered_json;
  const Token t = peek();
  // Checked before enter(), so this limit holds whatever max_nesting_ allows.
  if ((t == Token::Object || t == Token::Array) && depth >= kMaxDepth) {
    ++pos_;
    return std::unexpected(error("recursion limit exceeded"));
  }
  switch (t) {
    case Token::Object: {
      if (auto level = enter(); !level) return std::unexpected(std::move(level.error()));
      ++pos_;
      Value object = Value::object();
      auto member = [&](std::string key) -> Status {
        auto v = any_at(depth + 1);
        if (!v) return std::unexpected(std::move(v.error()));
        // With ordered_json, a repeated key overwrites the earlier value but keeps that key's
        // first position.
        object[key] = std::move(*v);
        return {};
      };
      if (auto m = object_members(member); !m) return std::unexpected(std::move(m.error()));
      --nesting_;
      return object;
    }
    case Token::Array: {
      Value array_value = Value::array();
      auto s = array([&]() -> Status {
        auto v = any_at(depth + 1);
        if (!v) return std::unexpected(std::move(v.error()));
        array_value.push_back(std::move(*v));
        return {};
      });
      if (!s) return std::unexpected(std::move(s.error()));
      return array_value;
    }
    case Token::String: {
      auto s = read_string_token();
      if (!s) return std::unexpected(std::move(s.error()));
      return Value(std::move(*s));
    }
    case Token::Number: {
      bool integral = false;
      auto token = read_number_token(integral);
      if (!token) return std::unexpected(std::move(token.error()));
      const char* first = token->data();
      const char* last = first + token->size();
      // Negative integers go to int64 and others to uint64; one that does not fit falls through to
      // double. So 18446744073709551616 becomes about 1.8e19, while 1e400 fails as out of range.
      if (integral && token->front() == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) return Value(v);
      } else if (integral) {
        std::uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) return Value(v);
      }
      double d = 0;
      auto r = std::from_chars(first, last, d);
      if (r.ec != std::errc() || r.ptr != last)
        return std::unexpected(error("number out of range"));
      return Value(d);
    }
    case Token::True:
      if (auto s = read_literal("true"); !s) return std::unexpected(std::move(s.error()));
      return Value(true);
    case Token::False:
      if (auto s = read_literal("false"); !s) return std::unexpected(std::move(s.error()));
      return Value(false);
    case Token::Null:
      if (auto s = read_literal("null"); !s) return std::unexpected(std::move(s.error()));
      return Value(nullptr);
    case Token::End:
    case Token::Other:
      break;
  }
  // For End and Other, type_error gives the EOF or syntax message.
  return std::unexpected(type_error("a value").error());
}

Status Reader::finish() {
  skip_ws();
  // Only whitespace may follow the top value.
  if (pos_ < text_.size()) return syntax("trailing characters");
  return {};
}

}  // namespace tessaron::core::json
