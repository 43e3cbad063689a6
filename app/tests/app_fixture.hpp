// A launcher without a display: the in-memory shell, the runtime, and the application state
// set up in a temporary launcher folder from a small configuration block.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app.hpp"
#include "dispatcher.hpp"
#include "setup.hpp"
#include "tessaron/shell/memory_shell.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::app::testing_support {

inline constexpr std::string_view kKeyHex =
    "68141eba4a2779a3e33d48e4d0ba17828a825a02298e92fe36a7e85f597ba1ac";

inline std::string block_text(std::string_view endpoints, std::string_view branding = "null") {
  return R"({"endpoints":)" + std::string(endpoints) + R"(,"serverPublicKeyHex":")" +
         std::string(kKeyHex) + R"(","trustedPublicKeysHex":[")" + std::string(kKeyHex) +
         R"("],"storageName":"Brand","branding":)" + std::string(branding) + "}";
}

inline std::string default_block() {
  return block_text(R"([{"id":"a","baseUrl":"http://127.0.0.1:9"}])");
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() : app(std::make_shared<App>(shell, runtime)) {
    shell.set_command_handler(command_handler(app));
  }

  SetupInputs inputs(std::string config_text = default_block()) const {
    return SetupInputs{temp.path(), "Brand", std::move(config_text), {}};
  }
  std::filesystem::path folder() const { return temp.path() / "Brand"; }

  void set_up_state() {
    auto ready = setup_app_with(*app, inputs());
    ASSERT_TRUE(ready.has_value()) << ready.error().text();
    ASSERT_NE(app->state(), nullptr);
  }

  shell::MemoryShell::Reply call(std::string_view command,
                                 shell::Json args = shell::Json::object()) {
    return shell.invoke("main", command, std::move(args)).wait();
  }

  testing::TempDir temp;
  // The state's network client lives on the runtime: the app (held by the shell's handler too)
  // goes first, the runtime after it.
  Runtime runtime;
  shell::MemoryShell shell;
  std::shared_ptr<App> app;
};

}  // namespace tessaron::app::testing_support
