// The strict typed reader of the launcher's own JSON documents (the configuration block,
// config.json, and later documents of the same kind). Records refuse a key given twice and
// name what is missing; undeclared keys are skipped with their value; null is taken only
// where the caller asks for it; every message ends with " at line L column C".
//
// Positions count lines from 1 and columns in bytes from the start of the line, at the last
// byte read when the fault was found (column 0: nothing read on that line yet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaron::core::json {

// A value read, or the reader's message with its position.
template <class T>
using Parsed = std::expected<T, std::string>;
using Status = Parsed<void>;

// One key that a record declares.
struct FieldSpec {
  std::string_view key;
  bool required = false;
};

class Reader {
 public:
  enum class Token : std::uint8_t { Object, Array, String, Number, True, False, Null, End, Other };

  explicit Reader(std::string_view text) : text_(text) {}

  // Refuses, with "recursion limit exceeded", objects and arrays nested deeper than `levels`
  // (the outermost value being level 1), skipped values included. Without a limit only `any`
  // bounds its depth.
  void limit_nesting(std::size_t levels) { max_nesting_ = levels; }

  // The kind of the next value, after white space; nothing is consumed.
  Token peek();
  // Consumes a null when one comes next; true when it did.
  bool take_null();

  // Scalars. A value of another type is refused with "invalid type: <found>, expected <what>".
  Parsed<std::string> string();
  Parsed<std::uint32_t> u32();
  Parsed<std::uint64_t> u64();
  Parsed<std::int32_t> i32();
  Parsed<bool> boolean();
  // A null, and nothing else.
  Status null();
  // Any JSON value, objects keeping their key order (a key given twice: the later value wins).
  Parsed<nlohmann::ordered_json> any();
  // Skips one value of any depth.
  Status skip();

  // An array; `element` reads each element in turn.
  Status array(const std::function<Status()>& element);
  // An object used as a map; `entry` reads the value of each key. Keys may repeat.
  Status map(const std::function<Status(std::string key)>& entry);
  // An object read as the record `name` (named in messages as "struct <name>"). For each
  // declared key `field(i)` reads the value of fields[i]; undeclared keys are skipped; a
  // declared key given twice refuses the record, and so does a required key that is missing.
  Status record(std::string_view name, std::span<const FieldSpec> fields,
                const std::function<Status(std::size_t)>& field);
  Status record(std::string_view name, std::initializer_list<FieldSpec> fields,
                const std::function<Status(std::size_t)>& field) {
    return record(name, std::span<const FieldSpec>(fields.begin(), fields.size()), field);
  }

  // Succeeds when only white space (space, tab, line feed, carriage return) is left.
  Status finish();

  // `message` with the current position appended.
  std::string error(std::string_view message) const;

 private:
  void skip_ws();
  std::unexpected<std::string> syntax(std::string_view message);
  Status object_members(const std::function<Status(std::string)>& member);
  Status expect_byte(char c, std::string_view what);
  Status type_error(std::string_view expected);
  Parsed<std::string> read_string_token();
  // Scans a number token; `integral` tells whether it has neither fraction nor exponent.
  Parsed<std::string_view> read_number_token(bool& integral);
  Status read_literal(std::string_view word);
  Parsed<nlohmann::ordered_json> any_at(int depth);
  // An integer token: its text, sign and magnitude (none when it passes 2^64 - 1).
  struct IntegerToken {
    std::string text;
    bool negative = false;
    std::optional<std::uint64_t> magnitude;
  };
  // Scans a number that must be an integer; `what` names the expected type in messages.
  Parsed<IntegerToken> integer_token(std::string_view what);
  std::unexpected<std::string> out_of_range(const IntegerToken& token, std::string_view what);
  // Enters one level of objects or arrays (the opening byte under the cursor); refuses one
  // level too many. Every successful return of a container leaves the level again.
  Status enter();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t nesting_ = 0;
  std::size_t max_nesting_ = 0;  // 0: no limit
};

// Reads a whole document: `root` reads the top value, then only white space may follow.
template <class T, class F>
Parsed<T> read_document(std::string_view text, F&& root) {
  Reader reader(text);
  Parsed<T> value = root(reader);
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

}  // namespace tessaron::core::json
