// The machine key that signs the machine reports: an ECDSA P-256 key held by the TPM when the
// computer has one we may use, else an Ed25519 key whose seed the launcher keeps in the
// credential store and in a file of the user's home folder. Opening and signing block.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::core {

using KeyBytes = std::vector<std::uint8_t>;

class MachineKey {
 public:
  virtual ~MachineKey() = default;
  // The public key as a DER SubjectPublicKeyInfo (91 bytes for P-256, 44 for Ed25519).
  [[nodiscard]] virtual KeyBytes public_key_der() const = 0;
  // The signature of `message`; none when signing failed.
  [[nodiscard]] virtual std::optional<KeyBytes> sign(
      std::span<const std::uint8_t> message) const = 0;
};

struct OpenedMachineKey {
  std::unique_ptr<const MachineKey> key;
  bool is_tpm = false;
};

// Where the keys live. The defaults are the running user's: the TCTI of $TSS2_TCTI (else the
// kernel's resource manager /dev/tpmrm0), the credential-store entry "machine-key" and the
// file ".tessaron-machine" in $HOME. Tests point them at a simulator, an entry and a folder
// of their own.
struct MachineKeyPlaces {
  std::optional<std::string> tcti;  // none: $TSS2_TCTI, else the device
  std::string keyring_account = "machine-key";
  std::optional<std::filesystem::path> home;  // none: $HOME
};

// The TPM key when the TPM yields its public point, else the software key. When `abandoned`
// is set by the time the TPM has answered none, nothing more is done and none is returned:
// the caller that gave up on this job opens the software key itself.
[[nodiscard]] std::optional<OpenedMachineKey> open_machine_key(
    const MachineKeyPlaces& places = {}, const std::atomic<bool>* abandoned = nullptr);
// The software key alone (the fallback when the TPM probe fails or is too slow).
[[nodiscard]] OpenedMachineKey open_software_machine_key(const MachineKeyPlaces& places = {});

// The DER public key in lower-case hexadecimal (88 or 182 characters).
[[nodiscard]] std::string public_key_hex(const MachineKey& key);

// --- The TPM provider (TPM 2.0 through the TSS's enhanced system API, in-process) ---

using EcPoint = std::array<std::uint8_t, 64>;  // X then Y, 32 bytes each, big-endian

// The TCTI configuration of `places` (its own, else $TSS2_TCTI, else "device:/dev/tpmrm0").
[[nodiscard]] std::string machine_key_tcti(const MachineKeyPlaces& places);
// The public point of the launcher's primary signing key in the owner hierarchy, made anew
// from a fixed template on every call (the same TPM always yields the same key); none when
// there is no TPM, no permission, or any error of the TSS.
[[nodiscard]] std::optional<EcPoint> tpm_public_point(const std::string& tcti);
// The 27-byte algorithm prefix followed by the point.
[[nodiscard]] KeyBytes tpm_public_key_der(const EcPoint& point);
// ECDSA over SHA-256 of the message by the TPM key, as a DER ECDSA-Sig-Value; none on failure.
[[nodiscard]] std::optional<KeyBytes> tpm_sign(const std::string& tcti,
                                               std::span<const std::uint8_t> message);

class TpmMachineKey final : public MachineKey {
 public:
  TpmMachineKey(EcPoint point, std::string tcti) : point_(point), tcti_(std::move(tcti)) {}
  KeyBytes public_key_der() const override { return tpm_public_key_der(point_); }
  std::optional<KeyBytes> sign(std::span<const std::uint8_t> message) const override {
    return tpm_sign(tcti_, message);
  }
  const EcPoint& point() const { return point_; }

 private:
  EcPoint point_;
  std::string tcti_;
};

// DER (X.690) INTEGER of a big-endian unsigned number: leading zero bytes dropped (all zeros
// become one 00), a 00 put in front when the top bit is set.
[[nodiscard]] KeyBytes der_integer(std::span<const std::uint8_t> value);
// SEQUENCE { INTEGER r, INTEGER s }.
[[nodiscard]] KeyBytes ecdsa_signature_der(std::span<const std::uint8_t> r,
                                           std::span<const std::uint8_t> s);

// --- The software provider (Ed25519, RFC 8032) ---

using MachineKeySeed = std::array<std::uint8_t, 32>;

// White space trimmed, exactly 64 hexadecimal digits (either case) give the seed.
[[nodiscard]] std::optional<MachineKeySeed> decode_seed_hex(std::string_view text);

class SoftwareMachineKey final : public MachineKey {
 public:
  explicit SoftwareMachineKey(const MachineKeySeed& seed);
  ~SoftwareMachineKey() override;  // the seed is overwritten with zeros
  SoftwareMachineKey(const SoftwareMachineKey&) = delete;
  SoftwareMachineKey& operator=(const SoftwareMachineKey&) = delete;

  KeyBytes public_key_der() const override;  // the 12-byte prefix and the 32-byte key
  // The 64-byte Ed25519 signature of the message itself.
  std::optional<KeyBytes> sign(std::span<const std::uint8_t> message) const override;

 private:
  MachineKeySeed seed_;
  std::array<std::uint8_t, 32> public_key_{};
};

// The seed kept by this user: the credential store's when valid, else the file's, else a
// fresh random one; then written back to both (the file through a temporary file, mode 0600).
// Holds a process-wide lock for the whole load, so that concurrent loads end with one seed.
// Credential-store failures are logged as WARN; file failures are silent. Null only when the
// system gives no random bytes for a new seed.
[[nodiscard]] std::unique_ptr<SoftwareMachineKey> load_software_machine_key(
    const MachineKeyPlaces& places = {});

}  // namespace tessaron::core
