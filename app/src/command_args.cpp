// The argument readers. Their wording follows the strict document reader's
// ("invalid type: <found>, expected <what>").
#include "command_args.hpp"

#include <limits>

namespace tessaron::app::args {
namespace {

// Serialising through the JSON library adds the quotes and escapes, and invalid UTF-8 is replaced
// instead of throwing.
std::string quoted(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What a value is, as the messages name it.
std::string found(const Json& value) {
  // The type names make up the "<found>" part of each message, e.g. "string \"abc\"" or "integer
  // `7`".
  switch (value.type()) {
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      // Booleans, integers and floats show their value in backticks; maps and sequences are named
      // only by their kind.
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::null:
      return "null";
    default:
      return "value";
  }
}

// A type error means the JSON kind is wrong; value_error means the kind fits but the value does
// not.
std::unexpected<std::string> type_error(const Json& value, std::string_view expected) {
  return std::unexpected("invalid type: " + found(value) + ", expected " + std::string(expected));
}

std::unexpected<std::string> value_error(const Json& value, std::string_view expected) {
  return std::unexpected("invalid value: " + found(value) + ", expected " + std::string(expected));
}

// An integer in [min, max] named `what` in messages.
template <class T>
Read<T> integer(const Json& value, std::string_view what) {
  // Non-negative integers can be held unsigned, so this branch only checks the upper bound;
  // 4294967296 read as u32 gives "invalid value: integer `4294967296`, expected u32".
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return value_error(value, what);
    return static_cast<T>(v);
  }
  // Signed values are checked against both bounds. The upper bound is compared as unsigned and
  // only for positive v, so the maximum of uint64 is never cast to int64; -1 read as u64 is
  // refused by the lower bound.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) >
                      static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return value_error(value, what);
    }
    return static_cast<T>(v);
  }
  // Floats are type errors even when whole, so 3.0 is refused where an integer is expected.
  return type_error(value, what);
}

// Either a two-element array [id, base_url] or an object; anything else is a type error naming the
// struct.
Read<core::EndpointConfig> endpoint_input(const Json& value) {
  constexpr std::string_view kName = "struct EndpointInput";
  if (value.is_array()) {
    if (value.size() != 2) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             std::string(kName) + " with 2 elements");
    }
    auto id = string(value[0]);
    if (!id) return std::unexpected(id.error());
    auto base_url = string(value[1]);
    if (!base_url) return std::unexpected(base_url.error());
    return core::EndpointConfig{std::move(*id), std::move(*base_url)};
  }
  if (!value.is_object()) return type_error(value, kName);
  core::EndpointConfig out;
  // The fields are read in the order id then base_url, and the first missing or non-string one is
  // reported; extra keys are ignored.
  for (auto [key, target] : {std::pair{"id", &out.id}, std::pair{"base_url", &out.base_url}}) {
    const auto it = value.find(key);
    if (it == value.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    auto text = string(*it);
    // The string reader's message does not name the field it refused.
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }
  return out;
}

}  // namespace

Read<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return type_error(value, "a boolean");
  return value.get<bool>();
}

Read<std::string> string(const Json& value) {
  if (!value.is_string()) return type_error(value, "a string");
  return value.get<std::string>();
}

Read<std::uint64_t> u64(const Json& value) {
  return integer<std::uint64_t>(value, "u64");
}
Read<std::int32_t> i32(const Json& value) {
  return integer<std::int32_t>(value, "i32");
}
Read<std::uint32_t> u32(const Json& value) {
  return integer<std::uint32_t>(value, "u32");
}

Read<shell::ChannelRef> channel(const Json& value, const shell::CommandRequest& request) {
  // The text is only for the message: strings as they stand, other values as serialised JSON.
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  // Non-string values never parse as a channel.
  const auto id = value.is_string() ? shell::parse_channel_id(text) : std::nullopt;
  if (!id) {
    return std::unexpected("invalid channel value `" + text +
                           "`, expected a string in the `__CHANNEL__:ID` format");
  }
  // The channel is bound to the requesting window and page.
  return shell::ChannelRef{request.window, *id, request.page};
}

Read<std::vector<core::EndpointConfig>> endpoint_inputs(const Json& value) {
  if (!value.is_array()) return type_error(value, "a sequence");
  std::vector<core::EndpointConfig> out;
  out.reserve(value.size());
  // The first bad element ends the read; the message does not say which index failed.
  for (const Json& element : value) {
    auto endpoint = endpoint_input(element);
    if (!endpoint) return std::unexpected(endpoint.error());
    out.push_back(std::move(*endpoint));
  }
  return out;
}

Read<core::FeatureSelection> feature_selection(const Json& value) {
  // The value is serialised again and handed to the settings reader, so the same rules and
  // messages apply as for config.json.
  return core::parse_feature_selection(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// missing_key("x", "k") gives "invalid args `k` for command `x`: command x missing required key
// k".
std::string missing_key(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

}  // namespace tessaron::app::args
