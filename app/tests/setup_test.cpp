/*
 * Tests application set-up in three areas. settle_client_config builds config.json from an
 * embedded block, the saved file and environment overrides. setup_app_with brands the main window,
 * registers the state and logs its progress. on_window_event handles window events. logo_uri turns
 * the real project logo into a data URI so the icon path runs on a genuine PNG, and SetupTest
 * reads settings back through core::load_client_config.
 */
#include "setup.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "app_fixture.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/config/client_config.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
using testing_support::AppFixture;
using testing_support::block_text;
using testing_support::default_block;
using testing_support::read_text;
using testing_support::write_text;

// Base64-encodes the logo by hand: every 3 bytes become four 6-bit indexes into kAlphabet, and a
// 1- or 2-byte tail is padded with '='. For example, a lone tail byte 0x89 gives v = 0x890000,
// indexes 34 and 16, and so "iQ==".
std::string logo_uri() {
  const std::string png = read_text(TESSARON_LOGO_PNG);
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The loop stops when fewer than three bytes remain, leaving i at the start of the tail.
  for (; i + 2 < png.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(png[i]) << 16) |
                       (static_cast<unsigned char>(png[i + 1]) << 8) |
                       static_cast<unsigned char>(png[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < png.size()) {
    unsigned v = static_cast<unsigned char>(png[i]) << 16;
    if (i + 1 < png.size()) v |= static_cast<unsigned char>(png[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // A two-byte tail yields three characters and one '='; a one-byte tail yields two characters
    // and '=='.
    out += i + 1 < png.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return "data:image/png;base64," + out;
}

class SetupTest : public AppFixture {
 protected:
  fs::path config_file() const { return folder() / "config.json"; }
  // On a load failure the test is marked failed and a default ClientConfig is returned, so the
  // caller's checks still run.
  core::ClientConfig load() const {
    auto loaded = core::load_client_config(config_file());
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().text());
    return loaded ? *loaded : core::ClientConfig{};
  }
};

// With no file yet, the block alone sets the endpoints and the key. install_dir defaults to
// folder()/games, memory to 4096 MB, the console is off and no account is selected.
TEST_F(SetupTest, NewSettingsFileFromTheBlock) {
  auto settled = settle_client_config(folder(), default_block(), {});
  ASSERT_TRUE(settled.has_value()) << settled.error().text();
  const core::ClientConfig config = load();
  EXPECT_EQ(config.schema_version, 1u);
  EXPECT_EQ(config.endpoints, (std::vector<core::EndpointConfig>{{"a", "http://127.0.0.1:9"}}));
  EXPECT_EQ(config.server_public_key_hex, testing_support::kKeyHex);
  EXPECT_EQ(config.install_dir, folder() / "games");
  EXPECT_EQ(config.default_memory_mb, 4096u);
  EXPECT_FALSE(config.game_console);
  EXPECT_FALSE(config.selected_account.has_value());
  // The trusted keys are not written to the file; the settings in memory carry the block's.
  EXPECT_EQ(settled->trusted_public_keys_hex,
            std::vector<std::string>{std::string(testing_support::kKeyHex)});
}

// The saved file's endpoints and key are replaced by the block's, while install_dir, memory,
// console and selected_profile keep the player's values. The selected account is dropped because
// its endpoint id "gone" is not in the new list.
TEST_F(SetupTest, MergeKeepsThePlayersKeysReplacesTheBlocksAndDropsAStaleAccount) {
  core::ClientConfig old;
  old.endpoints = {{"gone", "https://gone"}};
  old.server_public_key_hex = "00";
  old.install_dir = "/games/elsewhere";
  old.default_memory_mb = 8192;
  old.game_console = true;
  old.selected_account = core::SelectedAccount{"gone", "u-1", "Player"};
  old.selected_profile = "build";
  ASSERT_TRUE(core::save_client_config(old, config_file()).has_value());

  ASSERT_TRUE(settle_client_config(folder(), default_block(), {}).has_value());
  core::ClientConfig merged = load();
  EXPECT_EQ(merged.endpoints, (std::vector<core::EndpointConfig>{{"a", "http://127.0.0.1:9"}}));
  EXPECT_EQ(merged.server_public_key_hex, testing_support::kKeyHex);
  EXPECT_FALSE(merged.selected_account.has_value()) << "its endpoint is no longer listed";
  EXPECT_EQ(merged.install_dir, "/games/elsewhere");
  EXPECT_EQ(merged.default_memory_mb, 8192u);
  EXPECT_TRUE(merged.game_console);
  EXPECT_EQ(merged.selected_profile, "build");

  // An account on a listed endpoint (byte for byte) stays.
  merged.selected_account = core::SelectedAccount{"a", "u-2", "Other"};
  ASSERT_TRUE(core::save_client_config(merged, config_file()).has_value());
  ASSERT_TRUE(settle_client_config(folder(), default_block(), {}).has_value());
  EXPECT_EQ(load().selected_account, (core::SelectedAccount{"a", "u-2", "Other"}));
}

// The environment wins over the block: base gives a single endpoint with id "local" and that url,
// and a non-empty server key replaces the block's.
TEST_F(SetupTest, EnvironmentOverridesTheBlock) {
  SetupEnvironment env;
  env.base = "";
  env.server_pubkey_hex = "ab";
  ASSERT_TRUE(settle_client_config(folder(), default_block(), env).has_value());
  EXPECT_EQ(load().endpoints, (std::vector<core::EndpointConfig>{{"local", ""}}))
      << "set, even empty, replaces the list";
  EXPECT_EQ(load().server_public_key_hex, "ab");

  // With base reset the block's endpoint list is used again, and an empty key override leaves the
  // block's key.
  env.base.reset();
  env.server_pubkey_hex = "";
  ASSERT_TRUE(settle_client_config(folder(), default_block(), env).has_value());
  EXPECT_EQ(load().server_public_key_hex, testing_support::kKeyHex) << "empty key: no override";

  // With TESSARON_BASE set the block's own empty list does not matter.
  env.base = "http://127.0.0.1:1";
  EXPECT_TRUE(settle_client_config(folder(), block_text("[]"), env).has_value());
}

// An empty endpoint list and unparsable JSON each fail with their own text, and neither writes
// config.json.
TEST_F(SetupTest, BlockFailuresKeepTheirTexts) {
  auto empty = settle_client_config(folder(), block_text("[]"), {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), core::CoreError::config("embedded client config has no endpoints"));
  auto broken = settle_client_config(folder(), "{", {});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().text().starts_with("embedded client config: "))
      << broken.error().text();
  EXPECT_FALSE(fs::exists(config_file()));
}

// Both a JSON syntax error and invalid UTF-8 bytes are moved to config.json.broken, replacing the
// older copy there. Settings then start over from the block, with a single Warn record carrying a
// non-empty error field.
TEST_F(SetupTest, BrokenSettingsFileIsKeptAsideAndANewOneStarted) {
  write_text(folder() / "config.json.broken", "older");
  for (const std::string& text : {std::string("{not json"), std::string("\xff\xfe{}")}) {
    write_text(config_file(), text);
    core::log::CaptureScope capture("warn");
    auto settled = settle_client_config(folder(), default_block(), {});
    ASSERT_TRUE(settled.has_value()) << settled.error().text();
    EXPECT_EQ(read_text(folder() / "config.json.broken"), text) << "the newest broken file";
    EXPECT_EQ(load().default_memory_mb, 4096u);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, core::log::Level::Warn);
    EXPECT_EQ(records[0].fields.at(0).name, "error");
    EXPECT_FALSE(records[0].fields.at(0).value.empty());
  }
}

// Set-up makes the hidden main window visible, trims the title to "Сумрак", and decodes the logo
// into a 512×512 RGBA icon at 4 bytes per pixel. It also records the agent jar and the log folder
// in the registered state and logs "launcher initialised" last.
TEST_F(SetupTest, SetUpBrandsAndShowsTheWindowsAndRegistersTheState) {
  shell::WindowSettings main;
  main.label = "main";
  main.visible = false;
  ASSERT_TRUE(shell.create_window(main).has_value());
  SetupInputs in =
      inputs(block_text(R"([{"id":"a","baseUrl":"http://127.0.0.1:9"}])",
                        R"({"windowTitle":"  Сумрак  ","logoDataUri":")" + logo_uri() + R"("})"));
  in.env.authlib_jar = "/opt/agent.jar";
  core::log::CaptureScope capture("info");
  ASSERT_TRUE(setup_app_with(*app, in).has_value());

  const auto window = shell.window("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->settings.title, "Сумрак");
  ASSERT_TRUE(window->icon.has_value());
  EXPECT_EQ(window->icon->width, 512u);
  EXPECT_EQ(window->icon->rgba.size(), 512u * 512u * 4u);

  const auto state = app->state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->authlib_jar, "/opt/agent.jar");
  EXPECT_EQ(state->launcher_log_dir, folder() / "logs");
  EXPECT_FALSE(state->active_sync.has_value());
  std::vector<std::string> messages;
  for (const auto& r : capture.records()) messages.push_back(r.message);
  EXPECT_EQ(messages.back(), "launcher initialised");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "окно получило иконку проекта"),
            messages.end());
}

// A whitespace-only title and a data URI holding non-PNG bytes leave the title and icon as
// created. The first record is a Warn for the bad bytes, the next one notes the missing logo, and
// without an override the agent jar is authlib-injector.jar in the data folder.
TEST_F(SetupTest, WithoutALogoTheWindowKeepsItsIconAndTheAgentJarDefaults) {
  shell::WindowSettings main;
  main.label = "main";
  main.title = "Tessaron";
  ASSERT_TRUE(shell.create_window(main).has_value());
  const std::string not_png = R"({"windowTitle":"   ","logoDataUri":"data:image/png;base64,AAAA"})";
  core::log::CaptureScope capture("info");
  ASSERT_TRUE(setup_app_with(*app, inputs(block_text(
                                       R"([{"id":"a","baseUrl":"http://127.0.0.1:9"}])", not_png)))
                  .has_value());
  EXPECT_FALSE(shell.window("main")->icon.has_value());
  EXPECT_EQ(shell.window("main")->settings.title, "Tessaron") << "a blank title changes nothing";
  EXPECT_EQ(app->state()->authlib_jar, folder() / "authlib-injector.jar");
  const auto records = capture.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].level, core::log::Level::Warn) << "bytes that are not a PNG";
  EXPECT_EQ(records[1].message,
            "в оформлении проекта нет логотипа — окно остаётся с иконкой по умолчанию");
}

// Without a roaming folder, set-up fails with "no config dir", leaves the state unregistered and
// logs a single error record.
TEST_F(SetupTest, NoRoamingFolderFailsWithoutRegisteringTheState) {
  SetupInputs in = inputs();
  in.roaming.reset();
  core::log::CaptureScope capture("error");
  auto ready = setup_app_with(*app, in);
  ASSERT_FALSE(ready.has_value());
  EXPECT_EQ(ready.error().text(), "no config dir");
  EXPECT_EQ(app->state(), nullptr);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].message, "init failed: no config dir");
}

// A resize of main and the console's own Destroyed event leave the console window in the shell;
// main's Destroyed event removes it.
TEST_F(SetupTest, ClosingTheMainWindowClosesTheConsole) {
  for (const char* label : {"main", "console"}) {
    shell::WindowSettings s;
    s.label = label;
    ASSERT_TRUE(shell.create_window(s).has_value());
  }
  on_window_event(shell, "main", shell::WindowEvent{shell::WindowEventKind::Resized, 10, 10});
  on_window_event(shell, "console", shell::WindowEvent{shell::WindowEventKind::Destroyed});
  EXPECT_TRUE(shell.has_window("console")) << "only the main window's end closes the console";
  on_window_event(shell, "main", shell::WindowEvent{shell::WindowEventKind::Destroyed});
  EXPECT_FALSE(shell.has_window("console"));
  // compose_window_title ends the title with " — " followed by the given suffix.
  EXPECT_EQ(compose_window_title("консоль игры").ends_with(" — консоль игры"), true);
}

}  // namespace
}  // namespace tessaron::app
