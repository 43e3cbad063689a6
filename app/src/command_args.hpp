// How a command's JSON arguments become typed values: one reader per argument type, whose
// refusal is the reason text of "invalid args `<key>` for command `<name>`: <reason>".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/config/client_config.hpp"
#include "tessaron/core/config/endpoint_config.hpp"
#include "tessaron/shell/app_handle.hpp"

namespace tessaron::app::args {

using shell::Json;
template <class T>
using Read = std::expected<T, std::string>;

Read<bool> boolean(const Json& value);
Read<std::string> string(const Json& value);
Read<std::uint64_t> u64(const Json& value);
Read<std::int32_t> i32(const Json& value);
Read<std::uint32_t> u32(const Json& value);
// A channel of the requesting page: the text "__CHANNEL__:<id>".
Read<shell::ChannelRef> channel(const Json& value, const shell::CommandRequest& request);
// EndpointInput elements: {"id", "base_url"} or [id, base_url].
Read<std::vector<core::EndpointConfig>> endpoint_inputs(const Json& value);

// A FeatureSelection as config.json keeps it (the settings reader's rules and messages).
Read<core::FeatureSelection> feature_selection(const Json& value);

// The whole rejection text for an argument.
std::string missing_key(std::string_view command, std::string_view key);
std::string invalid(std::string_view command, std::string_view key, std::string_view reason);

// Reads the required argument `key` of `request` with `reader`; the error is the rejection.
template <class F>
auto required(const shell::CommandRequest& request, std::string_view key, F&& reader)
    -> Read<typename decltype(reader(std::declval<const Json&>()))::value_type> {
  const Json& all = request.args;
  const auto it = all.is_object() ? all.find(key) : all.end();
  if (!all.is_object() || it == all.end()) {
    return std::unexpected(missing_key(request.command, key));
  }
  auto value = reader(*it);
  if (!value) return std::unexpected(invalid(request.command, key, value.error()));
  return value;
}

// An optional argument: an absent key and null both give none.
template <class F>
auto optional(const shell::CommandRequest& request, std::string_view key, F&& reader)
    -> Read<std::optional<typename decltype(reader(std::declval<const Json&>()))::value_type>> {
  using T = typename decltype(reader(std::declval<const Json&>()))::value_type;
  const Json& all = request.args;
  if (!all.is_object()) return std::optional<T>();
  const auto it = all.find(key);
  if (it == all.end() || it->is_null()) return std::optional<T>();
  auto value = reader(*it);
  if (!value) return std::unexpected(invalid(request.command, key, value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace tessaron::app::args
