// The core state the whole-process benchmarks run against the test service: one endpoint, one
// trusted key, builds under "<root>/games" and the launcher's data under "<root>/data", and no
// proxy from the environment.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "tessaron/core/state/core_state.hpp"

namespace tessaron::bench {

inline core::Result<std::shared_ptr<core::CoreState>> bench_core(
    boost::asio::any_io_executor executor, const std::filesystem::path& root, std::string base_url,
    std::string key_hex) {
  core::ClientConfig config;
  config.endpoints = {{"main", std::move(base_url)}};
  config.trusted_public_keys_hex = {std::move(key_hex)};
  config.install_dir = root / "games";
  core::HttpClientSettings http;
  http.getenv = [](const char*) { return std::optional<std::string>(); };
  return core::CoreState::create(std::move(executor), root, root / "data", std::move(config),
                                 {std::move(http), {}});
}

}  // namespace tessaron::bench
