/*
 * Opens the machine key, preferring a TPM-held key and otherwise loading the software key from its
 * stored seed, and records which kind was opened.
 */
#include "tessaron/core/identity/machine_key.hpp"

#include "tessaron/core/base/ascii.hpp"

namespace tessaron::core {

std::optional<OpenedMachineKey> open_machine_key(const MachineKeyPlaces& places,
                                                 const std::atomic<bool>* abandoned) {
  std::string tcti = machine_key_tcti(places);
  if (const auto point = tpm_public_point(tcti)) {
    return OpenedMachineKey{std::make_unique<TpmMachineKey>(*point, std::move(tcti)), true};
  }
  // A job already given up on stops here, leaving the seed to the caller's own fallback.
  if (abandoned && abandoned->load()) return std::nullopt;
  return open_software_machine_key(places);
}

OpenedMachineKey open_software_machine_key(const MachineKeyPlaces& places) {
  return OpenedMachineKey{load_software_machine_key(places), false};
}

std::string public_key_hex(const MachineKey& key) {
  return lower_hex(key.public_key_der());
}

}  // namespace tessaron::core
