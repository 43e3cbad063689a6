/*
 * Reads and writes the client's JSON configuration file. Parsing runs through a field-indexed
 * json::Reader. Each record call lists field names with a required flag, and its callback receives
 * the index of the field met, which a switch maps to a ClientConfig member. Writing builds an
 * ordered nlohmann object in a fixed key order and dumps it with two-space indentation. Saving
 * creates the parent folder, serializes, then replaces the file durably through a per-process
 * temporary name under one process-wide mutex. Loading rejects text that is not UTF-8 before
 * parsing.
 */
#include "tessaron/core/config/client_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core {
namespace {

using json::Parsed;
using json::Reader;
using json::Status;
using Value = nlohmann::ordered_json;

// T and U may differ, so a parsed string can be assigned to a std::filesystem::path member such as
// install_dir.
template <class T, class U>
Status store(Parsed<T> value, U& out) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// Reads `null` as none, anything else through `read`.
template <class T, class F>
Status nullable(Reader& reader, std::optional<T>& out, F&& read) {
  if (reader.take_null()) {
    out.reset();
    return {};
  }
  // The value is built locally, so out keeps its old contents if read fails. T must be
  // default-constructible.
  T value{};
  if (auto s = read(value); !s) return s;
  out = std::move(value);
  return {};
}

Status read_selected_account(Reader& reader, SelectedAccount& out) {
  return reader.record("SelectedAccount", {{"endpointId", true}, {"uuid", true}, {"name", true}},
                       [&](std::size_t field) -> Status {
                         // The index follows the order of the record's field list (0 endpointId, 1
                         // uuid, 2 name). All three fields are required.
                         std::string* target[] = {&out.endpoint_id, &out.uuid, &out.name};
                         return store(reader.string(), *target[field]);
                       });
}

// Group address -> option ids; a repeated address keeps its last list.
Status read_selected_map(Reader& reader, FeatureSelection& out) {
  // Cleared first, so a parse replaces earlier selections instead of merging with them.
  out.selected.clear();
  return reader.map([&](std::string group) -> Status {
    std::vector<std::string> options;
    if (auto s = read_strings(reader, options); !s) return s;
    out.selected.insert_or_assign(std::move(group), std::move(options));
    return {};
  });
}

// The record {"selected": {...}} ("selected" may be missing), or the same as a sequence whose
// one element is the map ([] for none).
Status read_feature_selection(Reader& reader, FeatureSelection& out) {
  if (reader.peek() == Reader::Token::Array) {
    out.selected.clear();
    std::size_t elements = 0;
    return reader.array([&]() -> Status {
      // The counter allows at most one element. An empty array leaves the selection empty, and a
      // second element fails with the message below.
      if (++elements > 1) {
        return std::unexpected(
            reader.error("invalid length 2, expected struct FeatureSelection with 1 element"));
      }
      return read_selected_map(reader, out);
    });
  }
  // With a single listed field, the index can only be 0 and is ignored.
  return reader.record("FeatureSelection", {{"selected"}},
                       [&](std::size_t) -> Status { return read_selected_map(reader, out); });
}

Status read_build_settings(Reader& reader, BuildSettings& out) {
  return reader.record(
      "BuildSettings", {{"maxMemoryMb"}, {"featureSelection"}}, [&](std::size_t field) -> Status {
        // Index 0 is maxMemoryMb, where null clears the limit. Index 1 is featureSelection, in
        // either accepted form.
        if (field == 0) {
          return nullable(reader, out.max_memory_mb,
                          [&](std::uint32_t& v) { return store(reader.u32(), v); });
        }
        return read_feature_selection(reader, out.feature_selection);
      });
}

Status read_client_config(Reader& reader, ClientConfig& out) {
  // These generic lambdas let one helper fill std::string and path targets alike.
  auto text = [&](auto& target) { return store(reader.string(), target); };
  auto optional_text = [&](auto& target) {
    return nullable(reader, target, [&](auto& v) { return store(reader.string(), v); });
  };
  return reader.record(
      "ClientConfig",
      {{"schemaVersion", true},
       {"endpoints", true},
       {"serverPublicKeyHex", true},
       {"trustedPublicKeysHex"},
       {"hwidSaltHex"},
       {"installDir", true},
       {"gameDir"},
       {"selectedAccount"},
       {"selectedProfile"},
       {"jvmTuning"},
       {"defaultMemoryMb"},
       {"buildSettings"},
       {"staleUpdate"},
       {"gameConsole"}},
      [&](std::size_t field) -> Status {
        // Case numbers must match the positions in the field list above. Inserting a field means
        // renumbering every later case. The default case is index 13, gameConsole.
        switch (field) {
          case 0:
            return store(reader.u32(), out.schema_version);
          case 1:
            return read_endpoint_configs(reader, out.endpoints);
          case 2:
            return text(out.server_public_key_hex);
          case 3:
            return read_strings(reader, out.trusted_public_keys_hex);
          case 4:
            return text(out.hwid_salt_hex);
          case 5:
            return text(out.install_dir);
          case 6:
            return optional_text(out.game_dir);
          case 7:
            return nullable(reader, out.selected_account, [&](SelectedAccount& account) {
              return read_selected_account(reader, account);
            });
          case 8:
            return optional_text(out.selected_profile);
          case 9:
            return read_strings(reader, out.jvm_tuning);
          case 10:
            return store(reader.u32(), out.default_memory_mb);
          case 11:
            out.build_settings.clear();
            // Maps each build id to its settings. A repeated build id keeps its last value.
            return reader.map([&](std::string build) -> Status {
              BuildSettings settings;
              if (auto s = read_build_settings(reader, settings); !s) return s;
              out.build_settings.insert_or_assign(std::move(build), std::move(settings));
              return {};
            });
          case 12:
            return optional_text(out.stale_update);
          default:
            return store(reader.boolean(), out.game_console);
        }
      });
}

// A path as JSON text; none when it is not UTF-8.
std::optional<Value> path_value(const std::filesystem::path& path) {
  // On POSIX the native path is a byte string, so invalid bytes would otherwise reach the JSON
  // text.
  if (!utf8::is_valid(path.native())) return std::nullopt;
  return Value(path.native());
}

Value strings_value(const std::vector<std::string>& items) {
  Value array = Value::array();
  for (const auto& item : items) array.push_back(item);
  return array;
}

// All saves of the process share one temporary name; one save at a time keeps two of them from
// deleting or renaming each other's temporary file.
std::mutex g_save_mutex;

// Turns an errno value into a config error carrying the system's message.
CoreError os_error(int error_number) {
  return CoreError::config(detail::os_error_text(error_number));
}

}  // namespace

Parsed<ClientConfig> parse_client_config(std::string_view text) {
  return json::read_document<ClientConfig>(text, [](Reader& reader) -> Parsed<ClientConfig> {
    ClientConfig config;
    if (auto s = read_client_config(reader, config); !s) return std::unexpected(s.error());
    return config;
  });
}

Parsed<FeatureSelection> parse_feature_selection(std::string_view text) {
  return json::read_document<FeatureSelection>(
      text, [](Reader& reader) -> Parsed<FeatureSelection> {
        FeatureSelection selection;
        if (auto s = read_feature_selection(reader, selection); !s) {
          return std::unexpected(s.error());
        }
        return selection;
      });
}

Result<ClientConfig> load_client_config(const std::filesystem::path& path) {
  auto text = detail::read_whole_file(path);
  // Invalid UTF-8 is folded into the read failure, so both cases report as "read <path>: …".
  if (text && !utf8::is_valid(*text)) {
    text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  if (!text) return fail(CoreError::config("read " + path.string() + ": " + text.error()));
  auto config = parse_client_config(*text);
  if (!config) return fail(CoreError::config("parse: " + config.error()));
  return std::move(*config);
}

Result<std::string> client_config_text(const ClientConfig& config) {
  // One error value serves both installDir and gameDir.
  const CoreError bad_path = CoreError::config("path contains invalid UTF-8 characters");
  Value root = Value::object();
  root["schemaVersion"] = config.schema_version;
  Value endpoints = Value::array();
  for (const auto& endpoint : config.endpoints) {
    Value e = Value::object();
    e["id"] = endpoint.id;
    e["baseUrl"] = endpoint.base_url;
    endpoints.push_back(std::move(e));
  }
  root["endpoints"] = std::move(endpoints);
  root["serverPublicKeyHex"] = config.server_public_key_hex;
  auto install_dir = path_value(config.install_dir);
  if (!install_dir) return fail(bad_path);
  root["installDir"] = std::move(*install_dir);
  // Optional members are written as null rather than omitted, so these keys always appear. The
  // ordered_json insertion order fixes the file's key layout.
  root["gameDir"] = nullptr;
  if (config.game_dir) {
    auto game_dir = path_value(*config.game_dir);
    if (!game_dir) return fail(bad_path);
    root["gameDir"] = std::move(*game_dir);
  }
  root["selectedAccount"] = nullptr;
  if (const auto& account = config.selected_account) {
    Value a = Value::object();
    a["endpointId"] = account->endpoint_id;
    a["uuid"] = account->uuid;
    a["name"] = account->name;
    root["selectedAccount"] = std::move(a);
  }
  root["selectedProfile"] = config.selected_profile ? Value(*config.selected_profile) : Value();
  root["jvmTuning"] = strings_value(config.jvm_tuning);
  root["defaultMemoryMb"] = config.default_memory_mb;
  Value builds = Value::object();
  for (const auto& [id, settings] : config.build_settings) {
    Value b = Value::object();
    b["maxMemoryMb"] = settings.max_memory_mb ? Value(*settings.max_memory_mb) : Value();
    Value selected = Value::object();
    for (const auto& [group, options] : settings.feature_selection.selected) {
      selected[group] = strings_value(options);
    }
    // Always written in the record form {"selected": {...}}, never the one-element sequence form
    // that the reader also accepts.
    b["featureSelection"] = Value::object({{"selected", std::move(selected)}});
    builds[id] = std::move(b);
  }
  root["buildSettings"] = std::move(builds);
  root["staleUpdate"] = config.stale_update ? Value(*config.stale_update) : Value();
  root["gameConsole"] = config.game_console;
  try {
    // nlohmann's dump throws a type_error when a string holds invalid UTF-8, which the catch below
    // turns into a config error.
    return root.dump(2);
  } catch (const nlohmann::json::exception&) {
    // A text that is not UTF-8 would make a file that the next start cannot read.
    return fail(CoreError::config("text contains invalid UTF-8 characters"));
  }
}

Result<void> save_client_config(const ClientConfig& config, const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  // An empty parent means a bare file name in the working directory, so there is no folder to
  // create.
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(os_error(ec.value()));
  }
  // Serializing before taking the lock means a serialization failure changes nothing on disk and
  // never holds the mutex.
  auto text = client_config_text(config);
  if (!text) return fail(std::move(text.error()));

  const std::lock_guard lock(g_save_mutex);
  std::filesystem::path temp = path;
  // For "client.json" the temporary becomes "client.json.<pid>.tmp". An extensionless "config"
  // becomes "config.json.<pid>.tmp".
  temp.replace_extension("json." + std::to_string(::getpid()) + ".tmp");

  // A nonzero return is an errno value, reported through os_error.
  if (const int err = detail::replace_file_durably(path, temp, *text, 0666); err != 0) {
    return fail(os_error(err));
  }
  return {};
}

}  // namespace tessaron::core
