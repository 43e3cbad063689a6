// The core state of the sync tests: one endpoint, one trusted key, builds under
// "<root>/games" and the launcher's data (and so the store) under "<root>/data".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {

inline std::shared_ptr<CoreState> sync_test_core(boost::asio::any_io_executor executor,
                                                 const std::filesystem::path& root,
                                                 std::string base_url, std::string key_hex) {
  ClientConfig config;
  config.endpoints = {{"main", std::move(base_url)}};
  config.trusted_public_keys_hex = {std::move(key_hex)};
  config.install_dir = root / "games";
  HttpClientSettings http;
  http.getenv = [](const char*) { return std::optional<std::string>(); };
  return CoreState::create(std::move(executor), root, root / "data", std::move(config),
                           {std::move(http), {}})
      .value();
}

}  // namespace tessaron::core
