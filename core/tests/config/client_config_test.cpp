/*
 * Tests the client configuration's JSON text, its parser, and the file save and load built on
 * them. client_config_text writes a fixed layout with two-space indents in field order and null
 * for unset optionals, and it never writes trustedPublicKeysHex or hwidSaltHex. The parser fills
 * in defaults, reads those two keys, skips unknown keys, and reports errors with a line and
 * column. save_client_config writes a per-process temporary file beside the target, creating any
 * missing folders, and then renames it into place. load_client_config prefixes its errors with
 * read or parse.
 */
#include "tessaron/core/config/client_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Holds the four fields the other tests build on; later tests drop its closing brace to append
// more fields.
constexpr std::string_view kMinimal =
    R"({"schemaVersion":1,"endpoints":[],"serverPublicKeyHex":"","installDir":"/g"})";

// Fills every written field with awkward values: a non-ASCII path, a quoted path, control
// characters inside strings, the u32 maximum for memory, and a group list in the order b, a that
// must be kept as written.
ClientConfig full_config() {
  ClientConfig c;
  c.schema_version = 3;
  c.endpoints = {{"203.0.113.10", "https://203.0.113.10"}, {"b", "https://b.example/p"}};
  c.server_public_key_hex = "ab01";
  c.install_dir = "/home/игрок/games";
  c.game_dir = "/srv/game \"dir\"";
  c.selected_account = SelectedAccount{"b", "0f6e-uuid", "Steve\n"};
  c.selected_profile = "duskrpg";
  c.jvm_tuning = {"-XX:+UseG1GC", "-Dx=\t"};
  c.default_memory_mb = 4294967295u;
  c.build_settings["duskrpg"] = BuildSettings{6144, {{{"shaders", {"b", "a"}}, {"maps", {}}}}};
  c.build_settings["vanilla"] = BuildSettings{};
  c.stale_update = "2.0.3";
  c.game_console = true;
  return c;
}

TEST(ClientConfigText, WritesTheExactForm) {
  auto text = client_config_text(full_config());
  ASSERT_TRUE(text.has_value());
  // Map keys come out sorted (maps before shaders, duskrpg before vanilla) while array order is
  // kept; the newline and tab in strings are written as escapes and the Cyrillic path as raw
  // UTF-8.
  EXPECT_EQ(*text, R"({
  "schemaVersion": 3,
  "endpoints": [
    {
      "id": "203.0.113.10",
      "baseUrl": "https://203.0.113.10"
    },
    {
      "id": "b",
      "baseUrl": "https://b.example/p"
    }
  ],
  "serverPublicKeyHex": "ab01",
  "installDir": "/home/игрок/games",
  "gameDir": "/srv/game \"dir\"",
  "selectedAccount": {
    "endpointId": "b",
    "uuid": "0f6e-uuid",
    "name": "Steve\n"
  },
  "selectedProfile": "duskrpg",
  "jvmTuning": [
    "-XX:+UseG1GC",
    "-Dx=\t"
  ],
  "defaultMemoryMb": 4294967295,
  "buildSettings": {
    "duskrpg": {
      "maxMemoryMb": 6144,
      "featureSelection": {
        "selected": {
          "maps": [],
          "shaders": [
            "b",
            "a"
          ]
        }
      }
    },
    "vanilla": {
      "maxMemoryMb": null,
      "featureSelection": {
        "selected": {}
      }
    }
  },
  "staleUpdate": "2.0.3",
  "gameConsole": true
})");
}

TEST(ClientConfigText, WritesNoneAsNullAndEmptyAsBrackets) {
  ClientConfig c;
  c.install_dir = "/g";
  // These two are set only to show that the writer leaves them out.
  c.trusted_public_keys_hex = {"never written"};
  c.hwid_salt_hex = "never written";
  auto text = client_config_text(c);
  ASSERT_TRUE(text.has_value());
  // Even an empty config writes every key: schema 1 and 4096 MB by default, null for unset
  // optionals, and brackets for empty lists and maps.
  EXPECT_EQ(*text, R"({
  "schemaVersion": 1,
  "endpoints": [],
  "serverPublicKeyHex": "",
  "installDir": "/g",
  "gameDir": null,
  "selectedAccount": null,
  "selectedProfile": null,
  "jvmTuning": [],
  "defaultMemoryMb": 4096,
  "buildSettings": {},
  "staleUpdate": null,
  "gameConsole": false
})");
}

TEST(ClientConfigText, RefusesPathsThatAreNotUtf8) {
  ClientConfig c;
  // 0xFF never occurs in UTF-8, and a lone 0xC3 at the end is a cut two-byte sequence; both paths
  // fail with the same config error.
  c.install_dir = "/g\xFF";
  EXPECT_EQ(client_config_text(c).error(),
            CoreError::config("path contains invalid UTF-8 characters"));
  c.install_dir = "/g";
  c.game_dir = "/\xC3";
  EXPECT_EQ(client_config_text(c).error(),
            CoreError::config("path contains invalid UTF-8 characters"));
}

TEST(ClientConfigParse, ReadsDefaultsAndNulls) {
  auto c = parse_client_config(kMinimal);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->default_memory_mb, 4096u);
  EXPECT_EQ(c->game_dir, std::nullopt);
  EXPECT_FALSE(c->game_console);
  EXPECT_TRUE(c->build_settings.empty());

  // Null is accepted for the optional fields, the two keys that are never written are still read,
  // an unknown key with nested content is skipped, and a build record missing maxMemoryMb or
  // featureSelection takes its default.
  auto nulls = parse_client_config(
      R"({"schemaVersion":1,"endpoints":[],"serverPublicKeyHex":"","installDir":"/g",)"
      R"("gameDir":null,"selectedAccount":null,"selectedProfile":null,"staleUpdate":null,)"
      R"("trustedPublicKeysHex":["k"],"hwidSaltHex":"s","unknown":{"x":[{}]},)"
      R"("buildSettings":{"b":{"maxMemoryMb":null},"b2":{"featureSelection":{}},)"
      R"("b":{"maxMemoryMb":1024,"featureSelection":{"selected":{"g":["x"],"g":["y"]}}}}})");
  ASSERT_TRUE(nulls.has_value()) << nulls.error();
  EXPECT_EQ(nulls->game_dir, std::nullopt);
  EXPECT_EQ(nulls->trusted_public_keys_hex, std::vector<std::string>{"k"});
  EXPECT_EQ(nulls->hwid_salt_hex, "s");
  // In the maps a repeated key is no error: the later entry wins.
  ASSERT_EQ(nulls->build_settings.size(), 2u);
  EXPECT_EQ(nulls->build_settings.at("b").max_memory_mb, 1024u);
  EXPECT_EQ(nulls->build_settings.at("b").feature_selection.selected.at("g"),
            std::vector<std::string>{"y"});
  EXPECT_EQ(nulls->build_settings.at("b2"), BuildSettings{});
}

TEST(ClientConfigParse, RefusesWithRecordNames) {
  struct Case {
    std::string fields;  // appended to the minimal document
    std::string starts_with;
  };
  // Fields that are not optional refuse null, and a number one past the u32 maximum is a value
  // error. A field repeated within one record is refused, unlike a repeated map key. endpoints
  // appended after the minimal document's own endpoints also counts as a duplicate.
  const Case cases[] = {
      {R"("gameConsole":null)", "invalid type: null, expected a boolean"},
      {R"("jvmTuning":null)", "invalid type: null, expected a sequence"},
      {R"("buildSettings":null)", "invalid type: null, expected a map"},
      {R"("defaultMemoryMb":null)", "invalid type: null, expected u32"},
      {R"("defaultMemoryMb":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("selectedAccount":{"uuid":"u","name":"n"})", "missing field `endpointId`"},
      {R"("selectedAccount":[])", "invalid type: sequence, expected struct SelectedAccount"},
      {R"("buildSettings":{"b":[]})", "invalid type: sequence, expected struct BuildSettings"},
      {R"("buildSettings":{"b":{"featureSelection":1}})",
       "invalid type: integer `1`, expected struct FeatureSelection"},
      {R"("buildSettings":{"b":{"maxMemoryMb":1,"maxMemoryMb":2}})",
       "duplicate field `maxMemoryMb`"},
      {R"("endpoints":[])", "duplicate field `endpoints`"},
      {R"("gameConsole":false,"gameConsole":false)", "duplicate field `gameConsole`"},
  };
  // Drops the closing brace so that each case's fields can follow a comma.
  const std::string prefix(kMinimal.substr(0, kMinimal.size() - 1));
  for (const auto& c : cases) {
    auto r = parse_client_config(prefix + "," + c.fields + "}");
    ASSERT_FALSE(r.has_value()) << c.fields;
    EXPECT_TRUE(r.error().starts_with(c.starts_with + " at line 1 column "))
        << c.fields << " -> " << r.error();
  }
  // A root that is not an object names the top-level record and points at column 1.
  auto root = parse_client_config("[]");
  EXPECT_EQ(root.error(),
            "invalid type: sequence, expected struct ClientConfig at line 1 column 1");
}

// Each test gets a fresh temporary folder. temp_file builds the same config.json.<pid>.tmp name
// that save uses beside the target, so tests can plant that file or look for it.
class ClientConfigFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "config.json"; }
  std::filesystem::path temp_file() const {
    return dir_.path() / ("config.json." + std::to_string(::getpid()) + ".tmp");
  }
  TempDir dir_;
};

// The loaded config equals the original only once the two never-written fields are cleared, and
// the file matches client_config_text byte for byte.
TEST_F(ClientConfigFile, RoundTripDropsTheKeysThatAreNeverWritten) {
  ClientConfig c = full_config();
  c.trusted_public_keys_hex = {"k"};
  c.hwid_salt_hex = "s";
  ASSERT_TRUE(save_client_config(c, file()).has_value());
  auto back = load_client_config(file());
  ASSERT_TRUE(back.has_value()) << back.error().text();
  c.trusted_public_keys_hex.clear();
  c.hwid_salt_hex.clear();
  EXPECT_EQ(*back, c);
  EXPECT_EQ(read_file(file()), *client_config_text(c));
}

TEST_F(ClientConfigFile, LoadErrors) {
  // Read errors carry the operation, the path and the OS message with its error number.
  EXPECT_EQ(
      load_client_config(file()).error(),
      CoreError::config("read " + file().string() + ": No such file or directory (os error 2)"));

  // The first ten bytes of kMinimal are followed by 0xFF, so reading fails on UTF-8 before any
  // parsing happens.
  write_file(file(), std::string(kMinimal.substr(0, 10)) + "\xFF" + "\"}");
  EXPECT_EQ(load_client_config(file()).error(),
            CoreError::config("read " + file().string() + ": stream did not contain valid UTF-8"));

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF" + std::string(kMinimal),
       "parse: byte-order mark is not allowed at line 1 column 1"},
      {std::string(kMinimal) + "\n}", "parse: trailing characters at line 2 column 1"},
      {"{\n  \"schemaVersion\": 1,\n  \"endpoints\": [],\n  \"serverPublicKeyHex\": \"\"\n}",
       "parse: missing field `installDir` at line 5 column 1"},
      {R"({"schemaVersion":1,"schemaVersion":1})",
       "parse: duplicate field `schemaVersion` at line 1 column 35"},
  };
  for (const auto& c : cases) {
    write_file(file(), c.text);
    EXPECT_EQ(load_client_config(file()).error().text(), c.error) << c.text;
  }
}

// An absent defaultMemoryMb loads as 4096 and is saved explicitly, and the unknown key does not
// survive the save.
TEST_F(ClientConfigFile, AbsentDefaultMemoryIsWrittenBackAs4096) {
  write_file(file(), std::string(kMinimal.substr(0, kMinimal.size() - 1)) +
                         R"(,"gameDir":null,"surplus":[1,{"a":2}]})");
  auto c = load_client_config(file());
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(save_client_config(*c, file()).has_value());
  const std::string text = read_file(file());
  EXPECT_NE(text.find("\n  \"defaultMemoryMb\": 4096,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"gameDir\": null,\n"), std::string::npos);
  EXPECT_EQ(text.find("surplus"), std::string::npos);
}

TEST_F(ClientConfigFile, SaveCreatesMissingFolders) {
  const auto nested = dir_.path() / "a" / "b" / "c" / "config.json";
  ASSERT_TRUE(save_client_config(full_config(), nested).has_value());
  EXPECT_EQ(load_client_config(nested).value(), full_config());
}

// A stale temporary file under this process's name is overwritten, and after the rename only
// config.json is left in the folder.
TEST_F(ClientConfigFile, SaveReplacesALeftoverTempFileAndLeavesNone) {
  write_file(temp_file(), "leftover of an earlier process with this id");
  write_file(file(), "old");
  ASSERT_TRUE(save_client_config(full_config(), file()).has_value());
  EXPECT_FALSE(std::filesystem::exists(temp_file()));
  EXPECT_EQ(read_file(file()), *client_config_text(full_config()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(ClientConfigFile, FailedRenameKeepsTheOldContent) {
  // A non-empty folder in the file's place cannot be replaced by a rename.
  std::filesystem::create_directories(file());
  write_file(file() / "kept", "old");
  auto r = save_client_config(full_config(), file());
  ASSERT_FALSE(r.has_value());
  // This error holds only the OS message, with no path or operation before it.
  EXPECT_EQ(r.error(), CoreError::config("Is a directory (os error 21)"));
  EXPECT_EQ(read_file(file() / "kept"), "old");
  // The temporary file of this process stays behind and holds the new text.
  EXPECT_EQ(read_file(temp_file()), *client_config_text(full_config()));
}

TEST_F(ClientConfigFile, OverlappingSavesOfOneProcessAllSucceed) {
  // They share one temporary name; none may delete or rename another's file.
  std::vector<std::thread> threads;
  // One flag per thread, each its own object: a vector<bool> packs them into shared words.
  std::array<std::atomic<bool>, 8> ok{};
  for (std::size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&, i] {
      ClientConfig c = full_config();
      for (int round = 0; round < 20; ++round) {
        // Each thread writes its own index so that the saves differ. All 8 × 20 saves must succeed
        // and the final file must still load.
        c.schema_version = static_cast<std::uint32_t>(i);
        if (!save_client_config(c, file()).has_value()) return;
      }
      ok[i] = true;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << "the saves of thread " << i;
  EXPECT_TRUE(load_client_config(file()).has_value());
  EXPECT_FALSE(std::filesystem::exists(temp_file()));
}

TEST_F(ClientConfigFile, FailedFolderCreationReportsTheSystemMessage) {
  write_file(dir_.path() / "plain", "x");
  auto r = save_client_config(full_config(), dir_.path() / "plain" / "sub" / "config.json");
  ASSERT_FALSE(r.has_value());
  // A regular file in the middle of the path makes folder creation fail with the not-a-directory
  // error.
  EXPECT_EQ(r.error(), CoreError::config("Not a directory (os error 20)"));
}

}  // namespace
}  // namespace tessaron::core
