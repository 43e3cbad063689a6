// The generic proto3 engine: every message is described once, by a `Schema` listing its fields
// (number, name, member), and these templates derive the exact-size encoder and the decoder
// from that description. The C++ type of a member decides its wire form:
//   integers, bool, enums -> varint (int32 and enums sign-extended to 64 bits)
//   std::string -> UTF-8 string, Bytes -> bytes, std::optional<M> -> nested message
//   std::vector<scalar> -> packed (decoder accepts packed and unpacked), std::vector<other> ->
//   one field per element, std::map<string, string> -> map entries (empty key/value left out)
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "service/proto/wire_reader.hpp"
#include "tessaron/core/service/proto/wire.hpp"

namespace tessaron::core::proto::detail {

// Each specialisation must give a `name` and a tuple `fields` of FieldDesc values; the size, write
// and merge templates all walk that tuple.
template <class M>
struct Schema;  // specialised for every message: `name` and the tuple `fields`

// Describes one field: its proto field number, the name used in decode error context, and a
// pointer to the C++ member.
template <class M, class T>
struct FieldDesc {
  std::uint32_t number;
  std::string_view name;
  T M::*member;
};

// Lets a Schema list its fields without spelling out the template arguments, which are deduced
// from the member pointer.
template <class M, class T>
constexpr FieldDesc<M, T> field(std::uint32_t number, std::string_view name, T M::*member) {
  return {number, name, member};
}

// ---- type categories ------------------------------------------------------------------------

template <class T>
inline constexpr bool is_scalar_v = std::is_integral_v<T> || std::is_enum_v<T>;  // bool is integral

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
inline constexpr bool is_bytes_v = std::is_same_v<T, Bytes>;
template <class T>
inline constexpr bool is_string_v = std::is_same_v<T, std::string>;
template <class T>
inline constexpr bool is_map_v = std::is_same_v<T, std::map<std::string, std::string>>;

// Widens a scalar to the 64-bit varint payload. Signed values and enums are sign-extended, so an
// int32 of -1 becomes all ones and takes 10 bytes on the wire.
template <class T>
constexpr std::uint64_t scalar_bits(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? 1 : 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<std::underlying_type_t<T>>(value)));
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
  } else {
    return static_cast<std::uint64_t>(value);
  }
}

// Inverse of scalar_bits: any nonzero payload is true for bool, and enums go through their
// underlying type.
template <class T>
constexpr T scalar_from_bits(std::uint64_t bits) {
  if constexpr (std::is_same_v<T, bool>) {
    return bits != 0;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(static_cast<std::underlying_type_t<T>>(bits));
  } else {
    return static_cast<T>(bits);  // 32-bit types keep the low 32 bits
  }
}

// ---- sizes ----------------------------------------------------------------------------------

constexpr std::size_t varint_size(std::uint64_t v) {
  // The value 0 is caught by the first branch, since bit_width(0) would give 0 bytes. Example: 300
  // has bit width 9, and (9+6)/7 = 2 bytes.
  return v < 0x80 ? 1 : static_cast<std::size_t>((std::bit_width(v) + 6) / 7);
}

// The wire type sits in the low 3 bits shifted in here, so the key's size depends only on the
// number. Example: field 16 shifts to 128, which takes 2 bytes.
constexpr std::size_t key_size(std::uint32_t number) {
  return varint_size(static_cast<std::uint64_t>(number) << 3);
}

template <class M>
std::size_t message_size(const M& message);

// Key, then length varint, then the payload itself.
inline std::size_t delimited_size(std::uint32_t number, std::size_t length) {
  return key_size(number) + varint_size(length) + length;
}

// Empty key or value is left out, matching what write_value emits for each entry.
inline std::size_t map_entry_size(const std::string& key, const std::string& value) {
  std::size_t n = 0;
  if (!key.empty()) n += delimited_size(1, key.size());
  if (!value.empty()) n += delimited_size(2, value.size());
  return n;
}

// Must agree byte for byte with write_value: encode allocates exactly message_size bytes and
// Writer writes through a raw pointer without bounds checks.
template <class T>
std::size_t value_size(std::uint32_t number, const T& value) {
  if constexpr (is_scalar_v<T>) {
    const auto bits = scalar_bits(value);
    // A zero scalar is the proto3 default and is not written at all.
    return bits == 0 ? 0 : key_size(number) + varint_size(bits);
  } else if constexpr (is_string_v<T> || is_bytes_v<T>) {
    return value.empty() ? 0 : delimited_size(number, value.size());
  } else if constexpr (is_optional<T>::value) {
    // A present optional is written even when its message is empty (key plus a zero length); an
    // absent one writes nothing.
    return value ? delimited_size(number, message_size(*value)) : 0;
  } else if constexpr (is_map_v<T>) {
    std::size_t n = 0;
    // Each map entry is its own length-delimited field, even when both key and value are empty.
    for (const auto& [k, v] : value) n += delimited_size(number, map_entry_size(k, v));
    return n;
  } else {
    static_assert(is_vector<T>::value, "unsupported field type");
    using E = typename T::value_type;
    if (value.empty()) return 0;
    std::size_t n = 0;
    // Scalars are packed: one key and length, then the varints back to back.
    if constexpr (is_scalar_v<E>) {
      for (const auto& e : value) n += varint_size(scalar_bits(e));
      return delimited_size(number, n);
    } else if constexpr (is_string_v<E> || is_bytes_v<E>) {
      // Non-scalar elements each carry their own key, and empty strings are still written.
      for (const auto& e : value) n += delimited_size(number, e.size());
    } else {
      for (const auto& e : value) n += delimited_size(number, message_size(e));
    }
    return n;
  }
}

// Sums value_size over every field listed in the Schema.
template <class M>
std::size_t message_size(const M& message) {
  return std::apply(
      [&](const auto&... f) {
        return (std::size_t{0} + ... + value_size(f.number, message.*(f.member)));
      },
      Schema<M>::fields);
}

// ---- writing --------------------------------------------------------------------------------

struct Writer {
  // Next byte to write; the caller must supply a buffer large enough for everything written.
  std::uint8_t* pos;

  // Seven bits per byte, low bits first, with the high bit set on every byte but the last.
  // Example: 300 is written as 0xAC 0x02.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      *pos++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *pos++ = static_cast<std::uint8_t>(v);
  }
  void key(std::uint32_t number, WireType type) {
    varint((static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(type));
  }
  void raw(const void* data, std::size_t size) {
    // The copy is skipped for size 0 because an empty container may hand over a null data pointer.
    if (size != 0) std::memcpy(pos, data, size);
    pos += size;
  }
  void delimited(std::uint32_t number, const void* data, std::size_t size) {
    key(number, WireType::LengthDelimited);
    varint(size);
    raw(data, size);
  }
};

template <class M>
void write_message(Writer& w, const M& message);

// Mirrors value_size branch for branch, including which defaults are left out.
template <class T>
void write_value(Writer& w, std::uint32_t number, const T& value) {
  if constexpr (is_scalar_v<T>) {
    const auto bits = scalar_bits(value);
    if (bits == 0) return;
    w.key(number, WireType::Varint);
    w.varint(bits);
  } else if constexpr (is_string_v<T> || is_bytes_v<T>) {
    if (!value.empty()) w.delimited(number, value.data(), value.size());
  } else if constexpr (is_optional<T>::value) {
    if (!value) return;
    w.key(number, WireType::LengthDelimited);
    // The nested length prefix has to be known before the body, so message_size runs over the
    // nested message first.
    w.varint(message_size(*value));
    write_message(w, *value);
  } else if constexpr (is_map_v<T>) {
    for (const auto& [k, v] : value) {
      w.key(number, WireType::LengthDelimited);
      w.varint(map_entry_size(k, v));
      if (!k.empty()) w.delimited(1, k.data(), k.size());
      if (!v.empty()) w.delimited(2, v.data(), v.size());
    }
  } else {
    using E = typename T::value_type;
    if (value.empty()) return;
    if constexpr (is_scalar_v<E>) {
      std::size_t payload = 0;
      for (const auto& e : value) payload += varint_size(scalar_bits(e));
      w.key(number, WireType::LengthDelimited);
      w.varint(payload);
      for (const auto& e : value) w.varint(scalar_bits(e));
    } else if constexpr (is_string_v<E> || is_bytes_v<E>) {
      for (const auto& e : value) w.delimited(number, e.data(), e.size());
    } else {
      for (const auto& e : value) {
        w.key(number, WireType::LengthDelimited);
        w.varint(message_size(e));
        write_message(w, e);
      }
    }
  }
}

template <class M>
void write_message(Writer& w, const M& message) {
  // Fields are written in Schema order, not sorted by field number.
  std::apply([&](const auto&... f) { (write_value(w, f.number, message.*(f.member)), ...); },
             Schema<M>::fields);
}

// Sizes the whole message first, then writes it into a buffer of exactly that length.
template <class M>
Bytes encode(const M& message) {
  Bytes out(message_size(message));
  Writer w{out.data()};
  write_message(w, message);
  return out;
}

// ---- reading --------------------------------------------------------------------------------

template <class M>
bool merge_message(Reader& r, M& message, const std::uint8_t* limit, std::uint32_t depth);

// Decodes one nested message body (length prefix first) into `message`.
template <class M>
bool merge_nested(Reader& r, M& message, std::uint32_t depth) {
  // Each nesting level consumes one unit of depth; reaching zero fails instead of recursing
  // further.
  if (depth == 0) return r.fail(std::string(kRecursionLimitText));
  std::size_t length = 0;
  if (!r.read_length(length)) return false;
  const std::uint8_t* limit = r.pos + length;
  if (!merge_message(r, message, limit, depth - 1)) return false;
  // merge_message stops once pos reaches limit, so a field that crossed the end of the nested body
  // shows up here as pos beyond limit.
  if (r.pos != limit) return r.fail(std::string(kDelimitedLengthExceeded));
  return true;
}

inline bool read_string(Reader& r, std::string& out) {
  std::size_t length = 0;
  if (!r.read_length(length)) return false;
  // The bytes are checked for UTF-8 before being copied; Bytes fields get no such check.
  if (!is_utf8(r.pos, length)) return r.fail(std::string(kInvalidUtf8));
  out.assign(reinterpret_cast<const char*>(r.pos), length);
  r.pos += length;
  return true;
}

inline bool read_bytes(Reader& r, Bytes& out) {
  std::size_t length = 0;
  if (!r.read_length(length)) return false;
  out.assign(r.pos, r.pos + length);
  r.pos += length;
  return true;
}

// Reads one map entry. A missing key or value stays an empty string, matching the writer leaving
// empty ones out. A later entry with the same key replaces the earlier one.
inline bool merge_map_entry(Reader& r, std::map<std::string, std::string>& map,
                            std::uint32_t depth) {
  if (depth == 0) return r.fail(std::string(kRecursionLimitText));
  std::size_t length = 0;
  if (!r.read_length(length)) return false;
  const std::uint8_t* limit = r.pos + length;
  std::string key, value;
  while (r.pos < limit) {
    std::uint32_t number = 0;
    WireType type{};
    if (!r.read_key(number, type)) return false;
    if (number == 1 || number == 2) {
      if (!r.expect(type, WireType::LengthDelimited)) return false;
      if (!read_string(r, number == 1 ? key : value)) return false;
    } else if (!r.skip_field(number, type, depth - 1)) {
      return false;
    }
  }
  if (r.pos != limit) return r.fail(std::string(kDelimitedLengthExceeded));
  map.insert_or_assign(std::move(key), std::move(value));
  return true;
}

// Decodes one occurrence of a field into `value`, requiring the wire type its C++ type implies.
template <class T>
bool merge_value(Reader& r, T& value, WireType type, std::uint32_t depth) {
  if constexpr (is_scalar_v<T>) {
    if (!r.expect(type, WireType::Varint)) return false;
    std::uint64_t bits = 0;
    if (!r.read_varint(bits)) return false;
    value = scalar_from_bits<T>(bits);
    return true;
  } else if constexpr (is_string_v<T>) {
    return r.expect(type, WireType::LengthDelimited) && read_string(r, value);
  } else if constexpr (is_bytes_v<T>) {
    return r.expect(type, WireType::LengthDelimited) && read_bytes(r, value);
  } else if constexpr (is_optional<T>::value) {
    if (!r.expect(type, WireType::LengthDelimited)) return false;
    // Failing before emplace leaves an absent optional absent when the depth runs out.
    if (depth == 0) return r.fail(std::string(kRecursionLimitText));
    // A message field seen twice is merged into the existing value, not replaced.
    if (!value) value.emplace();
    return merge_nested(r, *value, depth);
  } else if constexpr (is_map_v<T>) {
    return r.expect(type, WireType::LengthDelimited) && merge_map_entry(r, value, depth);
  } else {
    using E = typename T::value_type;
    // Repeated scalars accept both packed (one length-delimited run) and unpacked (one varint per
    // occurrence) forms.
    if constexpr (is_scalar_v<E>) {
      std::uint64_t bits = 0;
      if (type == WireType::LengthDelimited) {
        std::size_t length = 0;
        if (!r.read_length(length)) return false;
        const std::uint8_t* limit = r.pos + length;
        while (r.pos < limit) {
          if (!r.read_varint(bits)) return false;
          value.push_back(scalar_from_bits<E>(bits));
        }
        // A varint straddling the packed run's end leaves pos beyond limit, which is reported as a
        // length error.
        if (r.pos != limit) return r.fail(std::string(kDelimitedLengthExceeded));
        return true;
      }
      if (!r.expect(type, WireType::Varint) || !r.read_varint(bits)) return false;
      value.push_back(scalar_from_bits<E>(bits));
      return true;
    } else if constexpr (is_string_v<E>) {
      if (!r.expect(type, WireType::LengthDelimited)) return false;
      return read_string(r, value.emplace_back());
    } else if constexpr (is_bytes_v<E>) {
      if (!r.expect(type, WireType::LengthDelimited)) return false;
      return read_bytes(r, value.emplace_back());
    } else {
      if (!r.expect(type, WireType::LengthDelimited)) return false;
      if (depth == 0) return r.fail(std::string(kRecursionLimitText));
      return merge_nested(r, value.emplace_back(), depth);
    }
  }
}

// Merges the value of one known field; a failure adds "Message.field" to the fault's context.
template <class M, class F>
bool merge_known_field(Reader& r, M& message, const F& field, WireType type, std::uint32_t depth) {
  // Context pairs are appended as the failure unwinds, so the innermost message's field comes
  // first.
  if (merge_value(r, message.*(field.member), type, depth)) return true;
  r.fault->context.emplace_back(Schema<M>::name, field.name);
  return false;
}

// Finds the field with this number and merges its value; `known` tells whether one matched.
template <class M, std::size_t... I>
bool dispatch_field(Reader& r, M& message, std::uint32_t number, WireType type, std::uint32_t depth,
                    bool& known, std::index_sequence<I...>) {
  // Folds over the Schema fields with ||, stopping at the first field whose number matches. The
  // comma makes a matched term true whatever the merge returned, so `known` is set and `ok`
  // carries the merge result. With no match, known is false and ok stays true.
  constexpr const auto& fields = Schema<M>::fields;
  bool ok = true;
  known = ((std::get<I>(fields).number == number &&
            (ok = merge_known_field(r, message, std::get<I>(fields), type, depth), true)) ||
           ...);
  return ok;
}

// Reads fields until pos reaches limit; callers compare pos with limit afterwards to catch an
// overrun.
template <class M>
bool merge_message(Reader& r, M& message, const std::uint8_t* limit, std::uint32_t depth) {
  constexpr auto count = std::tuple_size_v<std::remove_cvref_t<decltype(Schema<M>::fields)>>;
  while (r.pos < limit) {
    std::uint32_t number = 0;
    WireType type{};
    if (!r.read_key(number, type)) return false;
    bool known = false;
    if (!dispatch_field(r, message, number, type, depth, known,
                        std::make_index_sequence<count>{})) {
      return false;
    }
    // Unknown field numbers are skipped at the current depth rather than rejected.
    if (!known && !r.skip_field(number, type, depth)) return false;
  }
  return true;
}

// Decodes a whole buffer into a value-initialised M, so absent fields keep their defaults. On
// failure only the fault's text is returned.
template <class M>
DecodeResult<M> decode(const std::uint8_t* data, std::size_t size) {
  Fault fault;
  Reader r{data, data + size, &fault};
  M message{};
  if (!merge_message(r, message, r.end, kRecursionLimit)) return std::unexpected(fault.text());
  return message;
}

}  // namespace tessaron::core::proto::detail
