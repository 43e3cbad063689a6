// The keys the launcher works with: the Ed25519 public keys it trusts for signed documents
// (from the settings, parsed once when the core state is built) and the signal key that keys
// the digests of the hardware signals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// An Ed25519 public key (RFC 8032): 32 bytes that decode to a point of edwards25519.
class VerifyingKey {
 public:
  using Raw = std::array<std::uint8_t, 32>;
  const Raw& bytes() const { return bytes_; }
  friend bool operator==(const VerifyingKey&, const VerifyingKey&) = default;

 private:
  friend Result<VerifyingKey> parse_public_key(std::string_view text);
  explicit VerifyingKey(const Raw& bytes) : bytes_(bytes) {}
  Raw bytes_;
};

// White space trimmed, 64 hexadecimal digits, a valid point. Errors: Config "public key hex: ..."
// (odd digit count or a bad character with its position), "public key must be 32 bytes",
// "public key: ..." (not a point encoding).
[[nodiscard]] Result<VerifyingKey> parse_public_key(std::string_view text);

// Every entry of `trusted_public_keys_hex` in order when that list is not empty, else the single
// `server_public_key_hex`; the first entry that does not parse fails the whole list.
[[nodiscard]] Result<std::vector<VerifyingKey>> trusted_public_keys(
    const std::vector<std::string>& trusted_public_keys_hex,
    std::string_view server_public_key_hex);

using SignalKey = std::array<std::uint8_t, 32>;

// White space trimmed, exactly 64 hexadecimal digits give the key; anything else none.
[[nodiscard]] std::optional<SignalKey> parse_signal_key(std::string_view text);

}  // namespace tessaron::core
