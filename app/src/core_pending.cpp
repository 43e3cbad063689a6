// Stand-ins for the core state's bodies until they land on main; removed at that merge.
#include "tessaron/core/core_state.hpp"
#include "tessaron/core/endpoint_commands.hpp"

namespace tessaron::core {

// The executor and the options are not kept; the state is built with plain new and wrapped in a
// shared_ptr at once.
Result<std::shared_ptr<CoreState>> CoreState::create(boost::asio::any_io_executor,
                                                     std::filesystem::path config_dir,
                                                     std::filesystem::path data_dir,
                                                     ClientConfig config, Options) {
  std::shared_ptr<CoreState> state(new CoreState());
  // config_dir is copied, not moved, because it is read again below to build the path of
  // config.json.
  state->config_dir_ = config_dir;
  state->data_dir_ = std::move(data_dir);
  // The settings snapshot is built from `config` and tied to `<config_dir>/config.json`.
  state->config_ =
      std::make_unique<SettingsSnapshot>(config_dir / "config.json", std::move(config));
  return state;
}

std::vector<EndpointConfig> CoreState::configured_endpoints() const {
  // Returns a copy of the endpoint list from the settings snapshot current at the time of the
  // call.
  return config_->config_snapshot()->endpoints;
}

Result<std::shared_ptr<CoreState>> new_core_state(boost::asio::any_io_executor executor,
                                                  std::filesystem::path config_dir,
                                                  std::filesystem::path data_dir,
                                                  ClientConfig config) {
  // Forwards every argument unchanged to CoreState::create.
  return CoreState::create(std::move(executor), std::move(config_dir), std::move(data_dir),
                           std::move(config));
}

boost::asio::awaitable<std::vector<EndpointHealth>> probe_endpoints(CoreState&,
                                                                    std::chrono::nanoseconds) {
  co_return std::vector<EndpointHealth>{};
}

nlohmann::ordered_json endpoint_health_json(const std::vector<EndpointHealth>&) {
  return nlohmann::ordered_json::array();
}

std::optional<std::string> endpoints_set(CoreState& state, std::vector<EndpointConfig> endpoints) {
  // The endpoints go to the config's save_endpoints; a failure becomes report_command_error's
  // sentence for "set endpoints", and success gives nullopt.
  if (auto saved = state.config().save_endpoints(std::move(endpoints)); !saved) {
    return report_command_error("set endpoints", std::move(saved.error()));
  }
  return std::nullopt;
}

}  // namespace tessaron::core
