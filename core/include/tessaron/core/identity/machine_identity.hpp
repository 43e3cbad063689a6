// The machine identity (the hardware signals as keyed digests, the flags, the machine key),
// built once per run, and the signed machine report made from it for each challenge of the
// service. `DeviceIdentityProvider` is the core state's identity provider; the set-up hands it
// the runtime's blocking pool.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/config/keys.hpp"
#include "tessaron/core/identity/machine_key.hpp"
#include "tessaron/core/identity/signals.hpp"
#include "tessaron/core/service/proto/machine_report.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {

inline constexpr std::uint32_t kMachineReportSchema = 1;

// The content of the machine identity; immutable once built and shared by every report.
struct DeviceIdentity final : MachineIdentity {
  std::vector<proto::Signal> signals;  // by kind, then digest
  std::vector<std::uint32_t> flags;    // in the order raised
  std::string os;
  std::unique_ptr<const MachineKey> key;  // none only when no key could be opened
  bool key_is_tpm = false;
};

// The first 16 bytes of keyed BLAKE3 (the signal key as key) over the kind as u32
// little-endian, one zero byte and the value.
[[nodiscard]] proto::Bytes signal_digest(const SignalKey& key, std::uint32_t kind,
                                         std::span<const std::uint8_t> value);
// One digested signal per raw signal, in the same order.
[[nodiscard]] std::vector<proto::Signal> digest_signals(const std::vector<RawSignal>& raw,
                                                        const SignalKey& key);

[[nodiscard]] std::string machine_os_name();  // "linux"

// The identity from what the jobs gave: `collected` is none when the collection failed or took
// too long (flag 6, no hardware signals); then flag 3 for a software key, the key's own signal,
// the order by kind and digest, and flag 6 when fewer than 3 signals remain.
[[nodiscard]] std::shared_ptr<const DeviceIdentity> assemble_identity(
    std::optional<CollectedSignals> collected, std::optional<OpenedMachineKey> key,
    const SignalKey& signal_key);

// The signed bytes: a domain tag, the schema, the signals (kind, digest length, digest), the
// flags, the platform, the timestamp and the nonce, integers little-endian.
[[nodiscard]] proto::Bytes canonical_report_bytes(const proto::MachineReport& report);

// The report for one challenge, stamped with the current time, not yet signed (no public key,
// no signature).
[[nodiscard]] proto::MachineReport unsigned_machine_report(const DeviceIdentity& identity,
                                                           proto::Bytes nonce,
                                                           std::string_view launcher_version);
// Puts the key's public key and its signature of the report's bytes into the report; when
// `signature` is none (the key failed to sign, or took too long) both stay empty.
void attach_signature(proto::MachineReport& report, const MachineKey& key,
                      std::optional<KeyBytes> signature);

// The report for one challenge, stamped with the current time and signed by the identity's key
// on the caller's thread; without a key, or when the key fails to sign, both public key and
// signature are empty.
[[nodiscard]] proto::MachineReport build_machine_report(const DeviceIdentity& identity,
                                                        proto::Bytes nonce,
                                                        std::string_view launcher_version);

// The jobs that build an identity, each run on the blocking pool under its time limit.
struct IdentityJobs {
  std::function<CollectedSignals()> collect_signals;
  // Sees the flag that tells the job it was given up on (see open_machine_key).
  std::function<std::optional<OpenedMachineKey>(const std::atomic<bool>& abandoned)>
      open_machine_key;
  std::function<std::optional<OpenedMachineKey>()> open_software_machine_key;
  std::chrono::milliseconds collect_limit{3000};
  std::chrono::milliseconds key_limit{10000};
  // One signature of a report; past it the report goes out unsigned.
  std::chrono::milliseconds sign_limit{10000};

  // The real ones: this computer's facts beneath "/" and the keys of `places`.
  static IdentityJobs for_this_machine(MachineKeyPlaces places = {});
};

class DeviceIdentityProvider final : public IdentityProvider {
 public:
  DeviceIdentityProvider(boost::asio::any_io_executor blocking, IdentityJobs jobs);

  boost::asio::awaitable<std::shared_ptr<const MachineIdentity>> build_identity(
      const SignalKey& signal_key) override;
  // The signature is made on the blocking pool under the jobs' sign_limit: a TPM that stops
  // answering holds a thread of that pool, never one of the runtime.
  boost::asio::awaitable<proto::MachineReport> build_machine_report(
      std::shared_ptr<const MachineIdentity> identity, proto::Bytes nonce,
      std::string launcher_version) const override;

 private:
  boost::asio::any_io_executor blocking_;
  std::shared_ptr<const IdentityJobs> jobs_;
};

// The provider the launcher runs with: this machine's jobs on `blocking`.
[[nodiscard]] std::shared_ptr<IdentityProvider> make_device_identity_provider(
    boost::asio::any_io_executor blocking);

}  // namespace tessaron::core
