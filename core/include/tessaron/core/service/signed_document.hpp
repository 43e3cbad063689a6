// Signed documents: protobuf bytes with a 64-byte Ed25519 signature over exactly those bytes,
// accepted when any trusted key verifies it, and only then decoded. Used for build manifests
// and for launcher release descriptions. Pure functions: nothing is logged or stored.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/config/keys.hpp"
#include "tessaron/core/service/proto/manifest.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"

namespace tessaron::core {

// The verified manifest of one build and a copy of the exact bytes the signature covers.
// Shared read-only; never changed after the check.
struct SignedManifest {
  proto::Manifest manifest;
  proto::Bytes payload;
};

using SharedSignedManifest = std::shared_ptr<const SignedManifest>;

// Whether the signature is exactly 64 bytes and one of the keys (tried in order) verifies it
// over exactly `payload` (Ed25519, RFC 8032, no context or prehash).
[[nodiscard]] bool signed_by_trusted_key(std::span<const VerifyingKey> keys,
                                         std::span<const std::uint8_t> payload,
                                         std::span<const std::uint8_t> signature);

// Untrusted for a wrong signature length, no key or no verifying key; Sync "decode signed
// document: <decoder text>" for a trusted payload that is no Manifest.
[[nodiscard]] Result<SharedSignedManifest> verify_signed_manifest(
    std::span<const VerifyingKey> keys, std::span<const std::uint8_t> payload,
    std::span<const std::uint8_t> signature);

// The same rule for the `release` and `signature` bytes of CheckUpdateResponse.
[[nodiscard]] Result<proto::LauncherRelease> decode_signed_release(
    std::span<const VerifyingKey> keys, std::span<const std::uint8_t> release,
    std::span<const std::uint8_t> signature);

}  // namespace tessaron::core
