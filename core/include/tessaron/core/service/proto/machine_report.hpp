// The signed machine report of package tessaron.machine.v1, carried by the sign-in and the
// machine check. Building and signing it belongs to the device identity; this is its wire form.
#pragma once

#include <cstdint>
#include <vector>

#include "tessaron/core/service/platform.hpp"
#include "tessaron/core/service/proto/wire.hpp"

namespace tessaron::core::proto {

struct Signal {
  std::int32_t kind = 0;  // a SignalKind number
  Bytes digest;
  std::uint32_t weight = 0;
  friend bool operator==(const Signal&, const Signal&) = default;
};

struct MachineReport {
  std::uint32_t schema_version = 0;
  std::vector<Signal> signals;
  std::vector<std::int32_t> flags;  // MachineFlag numbers; written packed, left out when empty
  Platform platform = Platform::PLATFORM_UNSPECIFIED;
  std::string os;
  std::string launcher_version;
  Bytes nonce;
  Bytes public_key;  // DER; empty when unsigned
  Bytes signature;   // empty when unsigned
  std::uint64_t timestamp_unix_nanos = 0;
  friend bool operator==(const MachineReport&, const MachineReport&) = default;
};

// The report's fields 1 to 10 in the wire format, defaults left out.
[[nodiscard]] Bytes encode_machine_report_fields(const MachineReport& report);

}  // namespace tessaron::core::proto
