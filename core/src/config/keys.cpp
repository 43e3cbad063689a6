/*
 * Turns hex text into Ed25519 verifying keys and signal keys. Input is trimmed of ASCII and
 * Unicode white space and decoded two digits per byte. Public keys must be 32 bytes that decode to
 * an Ed25519 point, which is checked with OpenSSL big-number arithmetic over p = 2^255 − 19.
 * trusted_public_keys uses the trusted list when it has entries and the single server key
 * otherwise; the first bad entry fails the whole call. Signal keys need exactly 64 digits and get
 * no point check.
 */
#include "tessaron/core/config/keys.hpp"

#include <openssl/bn.h>

#include <algorithm>
#include <expected>
#include <memory>

#include "tessaron/core/base/ascii.hpp"

namespace tessaron::core {

namespace {

// Unicode White_Space, as UTF-8 sequences, besides the ASCII ones.
constexpr std::string_view kWideSpaces[] = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
};

std::string_view trim_white_space(std::string_view text) {
  // Strips one space at a time until none matches, testing ASCII before the multibyte forms. For
  // example, " \xc2\xa0ab" becomes "ab".
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    if (is_ascii_space(text.front())) {
      text.remove_prefix(1);
      changed = true;
      continue;
    }
    for (auto space : kWideSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        changed = true;
        break;
      }
    }
  }
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    if (is_ascii_space(text.back())) {
      text.remove_suffix(1);
      changed = true;
      continue;
    }
    for (auto space : kWideSpaces) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        changed = true;
        break;
      }
    }
  }
  return text;
}

// Two digits a byte, high digit first; the error names the fault.
std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text) {
  // A bad character is reported before an odd length, at its character position.
  std::size_t position = 0;
  // position counts characters, not bytes. The width is inferred from the UTF-8 lead byte, so a
  // bad multibyte character is quoted whole. For example, "0g" reports 'g' at position 1.
  for (std::size_t i = 0; i < text.size(); ++position) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t width = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    if (hex_value(text[i]) < 0) {
      // Clamped so that a truncated sequence at the end of the text is not read past its end.
      width = std::min(width, text.size() - i);
      return std::unexpected("invalid character '" + std::string(text.substr(i, width)) +
                             "' at position " + std::to_string(position));
    }
    i += width;
  }
  // Checked only after every character is valid, so "abc" fails here while "abz" fails on 'z'.
  if (text.size() % 2 != 0) return std::unexpected(std::string("odd number of digits"));
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The digits "a7" give 10 × 16 + 7 = 167.
    out[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
  }
  return out;
}

// Deleters let unique_ptr free each BIGNUM and the BN_CTX on every early return.
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Point decoding of RFC 8032, section 5.1.3: y below p, x recoverable, and not the
// negative zero.
bool is_point_encoding(const VerifyingKey::Raw& raw) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  auto make = [] { return Bn(BN_new()); };
  Bn p = make(), d = make(), y = make(), u = make(), v = make(), w = make(), x = make(), e = make(),
     t = make(), one = make(), two = make();
  // Any allocation failure rejects the key.
  if (!p || !d || !y || !u || !v || !w || !x || !e || !t || !one || !two) return false;
  BN_CTX* c = ctx.get();
  // p = 2^255 - 19
  BN_set_word(one.get(), 1);
  BN_set_word(two.get(), 2);
  BN_lshift(p.get(), one.get(), 255);
  BN_sub_word(p.get(), 19);
  // d = -121665 / 121666 mod p
  Bn num = make(), den = make();
  BN_set_word(num.get(), 121665);
  // num becomes p − 121665, which is −121665 mod p.
  BN_sub(num.get(), p.get(), num.get());
  BN_set_word(den.get(), 121666);
  if (!BN_mod_inverse(den.get(), den.get(), p.get(), c)) return false;
  BN_mod_mul(d.get(), num.get(), den.get(), p.get(), c);

  VerifyingKey::Raw le = raw;
  // The top bit of byte 31 is x's sign. The remaining 255 bits, little-endian, are y.
  const bool x_sign = (le[31] & 0x80) != 0;
  le[31] &= 0x7f;
  if (!BN_lebin2bn(le.data(), static_cast<int>(le.size()), y.get())) return false;
  // A y at or above p is a non-canonical encoding and is rejected.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // u = y^2 - 1, v = d y^2 + 1, w = u / v
  BN_mod_sqr(t.get(), y.get(), p.get(), c);
  BN_mod_sub(u.get(), t.get(), one.get(), p.get(), c);
  BN_mod_mul(v.get(), d.get(), t.get(), p.get(), c);
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), c);
  // If d·y² + 1 has no inverse mod p, the key is rejected.
  if (!BN_mod_inverse(v.get(), v.get(), p.get(), c)) return false;
  BN_mod_mul(w.get(), u.get(), v.get(), p.get(), c);

  // x = w^((p+3)/8); fix up by sqrt(-1) = 2^((p-1)/4) when x^2 = -w.
  BN_copy(e.get(), p.get());
  BN_add_word(e.get(), 3);
  // e = (p + 3) / 8, the exponent that yields a square-root candidate of w.
  BN_rshift(e.get(), e.get(), 3);
  BN_mod_exp(x.get(), w.get(), e.get(), p.get(), c);
  BN_mod_sqr(t.get(), x.get(), p.get(), c);
  if (BN_cmp(t.get(), w.get()) != 0) {
    Bn neg = make();
    BN_mod_sub(neg.get(), p.get(), w.get(), p.get(), c);
    if (BN_cmp(t.get(), neg.get()) != 0) return false;  // w is no square
    BN_copy(e.get(), p.get());
    BN_sub_word(e.get(), 1);
    BN_rshift(e.get(), e.get(), 2);
    Bn root = make();
    BN_mod_exp(root.get(), two.get(), e.get(), p.get(), c);
    BN_mod_mul(x.get(), x.get(), root.get(), p.get(), c);
  }
  // An x of zero with the sign bit set is the negative zero. Any other sign bit is accepted
  // because x or p − x then exists.
  if (BN_is_zero(x.get()) && x_sign) return false;
  return true;
}

}  // namespace

Result<VerifyingKey> parse_public_key(std::string_view text) {
  auto bytes = decode_hex(trim_white_space(text));
  if (!bytes) return fail(CoreError::config("public key hex: " + bytes.error()));
  if (bytes->size() != 32) return fail(CoreError::config("public key must be 32 bytes"));
  VerifyingKey::Raw raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  if (!is_point_encoding(raw)) {
    return fail(CoreError::config("public key: not a valid Ed25519 point encoding"));
  }
  return VerifyingKey(raw);
}

Result<std::vector<VerifyingKey>> trusted_public_keys(
    const std::vector<std::string>& trusted_public_keys_hex,
    std::string_view server_public_key_hex) {
  std::vector<VerifyingKey> keys;
  // With an empty trusted list the server key is the only key. With entries, the server key is not
  // added.
  if (trusted_public_keys_hex.empty()) {
    auto key = parse_public_key(server_public_key_hex);
    if (!key) return fail(key.error());
    keys.push_back(*key);
    return keys;
  }
  for (const auto& text : trusted_public_keys_hex) {
    auto key = parse_public_key(text);
    if (!key) return fail(key.error());
    keys.push_back(*key);
  }
  return keys;
}

std::optional<SignalKey> parse_signal_key(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  // Exactly 64 characters after trimming means 32 bytes. Every failure gives none, with no reason
  // attached.
  if (trimmed.size() != 64) return std::nullopt;
  auto bytes = decode_hex(trimmed);
  if (!bytes) return std::nullopt;
  SignalKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace tessaron::core
