/*
 * Gathers a build's memory settings and checks a requested amount against a limit. The allowed
 * amount is the machine limit when known, else kUnknownMemoryLimitMb. memory_refusal returns a
 * user-facing refusal message in Russian when a request exceeds the limit.
 */
#include "tessaron/core/builds/build_settings.hpp"

namespace tessaron::core {

std::uint32_t allowed_memory_mb(std::optional<std::uint32_t> machine_limit) {
  return machine_limit.value_or(kUnknownMemoryLimitMb);
}

MemorySettings memory_settings(const SettingsSnapshot& settings, std::string_view build_id,
                               std::optional<std::uint32_t> machine_limit) {
  return MemorySettings{.max_memory_mb = settings.build_settings_of(build_id).max_memory_mb,
                        .default_memory_mb = settings.default_memory_mb(),
                        .allowed_memory_mb = allowed_memory_mb(machine_limit)};
}

nlohmann::ordered_json serialize_memory_settings(const MemorySettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // A build without its own maximum writes null instead of a number.
  out["maxMemoryMb"] =
      settings.max_memory_mb ? nlohmann::ordered_json(*settings.max_memory_mb) : nullptr;
  out["defaultMemoryMb"] = settings.default_memory_mb;
  out["allowedMemoryMb"] = settings.allowed_memory_mb;
  return out;
}

std::optional<std::string> memory_refusal(std::optional<std::uint32_t> requested,
                                          std::uint32_t limit) {
  // Accepts no request or one at most the limit. The message gives the limit in whole gigabytes
  // rounded down, e.g. 6553 MB shows as 6.
  if (!requested || *requested <= limit) return std::nullopt;
  return "Игре можно отдать не больше " + std::to_string(limit / 1024) +
         " ГБ — это 80% оперативной памяти этого компьютера";
}

}  // namespace tessaron::core
