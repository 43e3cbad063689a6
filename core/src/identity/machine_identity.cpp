/*
 * Turns collected hardware facts and an optional machine key into a device identity, and builds
 * machine reports from it that are signed when a key is available. Each raw fact becomes a 16-byte
 * keyed BLAKE3 digest tagged with its kind, so reports carry digests rather than the facts
 * themselves. DeviceIdentityProvider runs collection, key opening and signing as blocking jobs
 * with the time limits held in IdentityJobs. If the first key job yields no key, it falls back to
 * the software key. The signature covers canonical_report_bytes, so that layout and the report's
 * fields must change together.
 */
#include "tessaron/core/identity/machine_identity.hpp"

#include <blake3.h>

#include <algorithm>
#include <atomic>

#include "tessaron/core/base/blocking_job.hpp"
#include "tessaron/core/service/platform.hpp"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;

// The explicit length keeps the trailing zero byte, making the tag 20 bytes; without it the view
// would stop at 19.
constexpr std::string_view kDomainTag{"tessaron.machine.v1\0", 20};
constexpr std::size_t kDigestSize = 16;

// Little-endian, lowest byte first: 0x01020304 is appended as 04 03 02 01.
void put_u32(proto::Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_u64(proto::Bytes& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint64_t now_unix_nanos() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before the epoch gives 0 rather than a wrapped unsigned value.
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

}  // namespace

// The input is the kind as four little-endian bytes, a zero byte, then the value, and the output
// is cut to 16 bytes. For example, kind 3 gives the prefix 03 00 00 00 00, so equal values under
// different kinds hash different input.
proto::Bytes signal_digest(const SignalKey& key, std::uint32_t kind,
                           std::span<const std::uint8_t> value) {
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  proto::Bytes prefix;
  put_u32(prefix, kind);
  prefix.push_back(0);
  blake3_hasher_update(&hasher, prefix.data(), prefix.size());
  blake3_hasher_update(&hasher, value.data(), value.size());
  proto::Bytes digest(kDigestSize);
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return digest;
}

// Digests come out in input order, the value's characters are hashed as raw bytes, and the weight
// passes through unchanged.
std::vector<proto::Signal> digest_signals(const std::vector<RawSignal>& raw, const SignalKey& key) {
  std::vector<proto::Signal> signals;
  signals.reserve(raw.size());
  for (const RawSignal& signal : raw) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(signal.value.data());
    signals.push_back({static_cast<std::int32_t>(signal.kind),
                       signal_digest(key, signal.kind, std::span(bytes, signal.value.size())),
                       signal.weight});
  }
  return signals;
}

std::string machine_os_name() {
  return "linux";
}

std::shared_ptr<const DeviceIdentity> assemble_identity(std::optional<CollectedSignals> collected,
                                                        std::optional<OpenedMachineKey> key,
                                                        const SignalKey& signal_key) {
  auto identity = std::make_shared<DeviceIdentity>();
  if (collected) {
    identity->signals = digest_signals(collected->signals, signal_key);
    identity->flags = std::move(collected->flags);
  } else {
    // With nothing collected, the identity starts flagged incomplete and can hold only the
    // machine-key signal.
    identity->flags = {machine_flag::kIncomplete};
  }
  // The key becomes a signal of its own, the digest of its DER public key written as lower-case
  // hex text; a non-TPM key also adds the software-key flag.
  if (key && key->key) {
    identity->key_is_tpm = key->is_tpm;
    identity->key = std::move(key->key);
    if (!identity->key_is_tpm) identity->flags.push_back(machine_flag::kSoftwareKey);
    const std::string hex = public_key_hex(*identity->key);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(hex.data());
    identity->signals.push_back(
        {static_cast<std::int32_t>(signal_kind::kMachineKey),
         signal_digest(signal_key, signal_kind::kMachineKey, std::span(bytes, hex.size())),
         kSignalWeight});
  }
  // Ordering by kind, then digest, makes the list independent of the order in which sources were
  // read.
  std::stable_sort(identity->signals.begin(), identity->signals.end(),
                   [](const proto::Signal& a, const proto::Signal& b) {
                     if (a.kind != b.kind) return a.kind < b.kind;
                     return a.digest < b.digest;
                   });
  // Fewer than three signals mark the identity incomplete, without adding the flag twice when
  // collection already set it.
  if (identity->signals.size() < 3 &&
      std::find(identity->flags.begin(), identity->flags.end(), machine_flag::kIncomplete) ==
          identity->flags.end()) {
    identity->flags.push_back(machine_flag::kIncomplete);
  }
  identity->os = machine_os_name();
  return identity;
}

// These are the exact bytes that get signed: the tag, then fixed-width little-endian fields, with
// a u32 count or length before each list, digest and nonce. Two signals with 16-byte digests add 2
// × (4 + 4 + 16) = 48 bytes after their count. The os and launcher version are not included.
proto::Bytes canonical_report_bytes(const proto::MachineReport& report) {
  proto::Bytes out(kDomainTag.begin(), kDomainTag.end());
  put_u32(out, report.schema_version);
  put_u32(out, static_cast<std::uint32_t>(report.signals.size()));
  for (const proto::Signal& signal : report.signals) {
    put_u32(out, static_cast<std::uint32_t>(signal.kind));
    put_u32(out, static_cast<std::uint32_t>(signal.digest.size()));
    out.insert(out.end(), signal.digest.begin(), signal.digest.end());
  }
  put_u32(out, static_cast<std::uint32_t>(report.flags.size()));
  for (const std::int32_t flag : report.flags) put_u32(out, static_cast<std::uint32_t>(flag));
  put_u32(out, static_cast<std::uint32_t>(report.platform));
  put_u64(out, report.timestamp_unix_nanos);
  put_u32(out, static_cast<std::uint32_t>(report.nonce.size()));
  out.insert(out.end(), report.nonce.begin(), report.nonce.end());
  return out;
}

proto::MachineReport unsigned_machine_report(const DeviceIdentity& identity, proto::Bytes nonce,
                                             std::string_view launcher_version) {
  proto::MachineReport report;
  report.schema_version = kMachineReportSchema;
  report.signals = identity.signals;
  report.flags.assign(identity.flags.begin(), identity.flags.end());
  report.platform = current_platform();
  report.os = identity.os;
  report.launcher_version = std::string(launcher_version);
  report.nonce = std::move(nonce);
  // The timestamp and the nonce both go into the signed bytes, so signing must come after this
  // call.
  report.timestamp_unix_nanos = now_unix_nanos();
  return report;
}

void attach_signature(proto::MachineReport& report, const MachineKey& key,
                      std::optional<KeyBytes> signature) {
  // A report that cannot be signed goes out unsigned.
  if (!signature) return;
  // Public key and signature are set together, so a report carries both or neither.
  report.public_key = key.public_key_der();
  report.signature = std::move(*signature);
}

proto::MachineReport build_machine_report(const DeviceIdentity& identity, proto::Bytes nonce,
                                          std::string_view launcher_version) {
  proto::MachineReport report =
      unsigned_machine_report(identity, std::move(nonce), launcher_version);
  if (identity.key) {
    attach_signature(report, *identity.key, identity.key->sign(canonical_report_bytes(report)));
  }
  return report;
}

IdentityJobs IdentityJobs::for_this_machine(MachineKeyPlaces places) {
  IdentityJobs jobs;
  // The key jobs capture the places by value so they stay usable after this call returns.
  jobs.collect_signals = [] { return core::collect_signals("/"); };
  jobs.open_machine_key = [places](const std::atomic<bool>& abandoned) {
    return core::open_machine_key(places, &abandoned);
  };
  jobs.open_software_machine_key = [places]() -> std::optional<OpenedMachineKey> {
    return core::open_software_machine_key(places);
  };
  return jobs;
}

DeviceIdentityProvider::DeviceIdentityProvider(asio::any_io_executor blocking, IdentityJobs jobs)
    : blocking_(std::move(blocking)),
      jobs_(std::make_shared<const IdentityJobs>(std::move(jobs))) {}

asio::awaitable<std::shared_ptr<const MachineIdentity>> DeviceIdentityProvider::build_identity(
    const SignalKey& signal_key) {
  // The key and the job set are copied before the first suspension, since the caller's reference
  // may not outlive the coroutine and an abandoned job may still be running.
  const SignalKey key = signal_key;
  const std::shared_ptr<const IdentityJobs> jobs = jobs_;

  std::function<CollectedSignals()> collect = [jobs] { return jobs->collect_signals(); };
  // A collection that yields no value is treated by assemble_identity as nothing collected.
  std::optional<CollectedSignals> collected =
      co_await run_blocking(blocking_, std::move(collect), std::optional(jobs->collect_limit));

  // The job that was given up on must not fall back to the software key by itself: the seed
  // is loaded once, by the fallback below.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  using Opened = std::optional<OpenedMachineKey>;
  std::function<Opened()> open = [jobs, abandoned] { return jobs->open_machine_key(*abandoned); };
  std::optional<Opened> opened =
      co_await run_blocking(blocking_, std::move(open), std::optional(jobs->key_limit));
  // A job that yields no value and one that opens no key both lead to the software fallback.
  Opened machine_key = opened ? std::move(*opened) : std::nullopt;
  if (!machine_key || !machine_key->key) {
    // The flag is raised before the fallback starts, so a TPM job that is still running returns
    // without loading the seed. The fallback itself has no time limit.
    abandoned->store(true);
    std::function<Opened()> software = [jobs] { return jobs->open_software_machine_key(); };
    std::optional<Opened> fallback = co_await run_blocking(blocking_, std::move(software));
    machine_key = fallback ? std::move(*fallback) : std::nullopt;
  }
  co_return assemble_identity(std::move(collected), std::move(machine_key), key);
}

asio::awaitable<proto::MachineReport> DeviceIdentityProvider::build_machine_report(
    std::shared_ptr<const MachineIdentity> identity, proto::Bytes nonce,
    std::string launcher_version) const {
  auto device = std::dynamic_pointer_cast<const DeviceIdentity>(identity);
  // An identity of another type yields an unsigned report with no signals and no flags.
  if (!device) {
    DeviceIdentity nothing_collected;
    nothing_collected.os = machine_os_name();
    co_return unsigned_machine_report(nothing_collected, std::move(nonce), launcher_version);
  }
  proto::MachineReport report =
      unsigned_machine_report(*device, std::move(nonce), launcher_version);
  if (!device->key) co_return report;
  // The job holds the identity: given up on, it may end after this report has gone.
  std::function<std::optional<KeyBytes>()> sign = [device, bytes = canonical_report_bytes(report)] {
    return device->key->sign(bytes);
  };
  std::optional<std::optional<KeyBytes>> signature =
      co_await run_blocking(blocking_, std::move(sign), std::optional(jobs_->sign_limit));
  // When signing yields no value, the report goes out unsigned, just as when the key returns no
  // signature.
  attach_signature(report, *device->key, signature ? std::move(*signature) : std::nullopt);
  co_return report;
}

std::shared_ptr<IdentityProvider> make_device_identity_provider(asio::any_io_executor blocking) {
  return std::make_shared<DeviceIdentityProvider>(std::move(blocking),
                                                  IdentityJobs::for_this_machine());
}

}  // namespace tessaron::core
