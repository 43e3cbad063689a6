// A core state against the test service's reports and news, with a temporary launcher folder.
#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "service/integration/transport_fixture.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/testing/report_service.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {

// Used as an endpoint base URL so that any attempt on it fails as unreachable and the pool moves
// on to the next endpoint.
constexpr const char* kRefused = "http://127.0.0.1:1";  // nothing listens on port 1
// Any valid key: nothing here is signed.
constexpr const char* kTrustedKeyHex =
    "68141eba4a2779a3e33d48e4d0ba17828a825a02298e92fe36a7e85f597ba1ac";

// Gives each test a report service on two loopback endpoints and a temporary folder that holds the
// install folder and the logs. States are built per test through make_state.
class ReportsFixture : public TransportFixture {
 protected:
  // Endpoints 0 and 1 must exist before the report service is built over their indexes, which is
  // why reports_ is an optional filled here.
  ReportsFixture() {
    service_.add_endpoint();
    service_.add_endpoint();
    reports_.emplace(service_, std::vector<std::size_t>{0, 1});
  }

  // Each base URL gets the id "e" plus its position ("e0", "e1", …), so an empty list gives a
  // state with no endpoint. getenv always answers nothing, so no proxy variable from the real
  // environment reaches the HTTP client. The temporary folder is passed for both path arguments.
  std::shared_ptr<CoreState> make_state(std::vector<std::string> base_urls) {
    ClientConfig config;
    for (std::size_t i = 0; i < base_urls.size(); ++i) {
      config.endpoints.push_back({"e" + std::to_string(i), base_urls[i]});
    }
    config.install_dir = temp_.path() / "games";
    config.trusted_public_keys_hex = {kTrustedKeyHex};
    HttpClientSettings http;
    http.getenv = [](const char*) { return std::optional<std::string>(); };
    auto state = CoreState::create(ioc_.get_executor(), temp_.path(), temp_.path(),
                                   std::move(config), {std::move(http), {}});
    // EXPECT rather than ASSERT because this function returns a value. On failure the error text
    // is printed and nullptr is returned.
    EXPECT_TRUE(state) << (state ? "" : state.error().display());
    return state.value_or(nullptr);
  }
  std::shared_ptr<CoreState> state_on_service() { return make_state({service_.base_url(0)}); }

  // Copies the captured records of one level, keeping their order.
  static std::vector<log::Record> at_level(const log::CaptureScope& capture, log::Level level) {
    std::vector<log::Record> out;
    for (auto& r : capture.records()) {
      if (r.level == level) out.push_back(r);
    }
    return out;
  }

  std::filesystem::path log_dir() const { return temp_.path() / "logs"; }
  // Creates the logs folder first. Binary mode writes the content byte for byte, with no
  // line-ending translation.
  void write_log(std::string_view name, std::string_view content) const {
    std::filesystem::create_directories(log_dir());
    std::ofstream(log_dir() / name, std::ios::binary) << content;
  }

  ts::TempDir temp_;
  std::optional<ts::ReportService> reports_;
};

}  // namespace tessaron::core
