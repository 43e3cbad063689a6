// The software machine key: an Ed25519 key from a 32-byte seed that this user keeps in the
// credential store and in ".tessaron-machine" in the home folder. The seed is a secret: it is
// never logged, never put into an error text, and wiped from memory after use.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/config/keys.hpp"
#include "tessaron/core/identity/machine_key.hpp"
#include "tessaron/core/service/secrets.hpp"
#include "tessaron/platform/folders.hpp"

namespace tessaron::core {
namespace {

constexpr std::string_view kLogTarget = "tessaron_core::machine::key::software";
constexpr std::string_view kSeedFileName = ".tessaron-machine";

// RFC 8410: SEQUENCE { SEQUENCE { OID 1.3.101.112 }, BIT STRING (the 32-byte key) }.
constexpr std::uint8_t kEd25519DerPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                              0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

// Held for the whole load: two loads that find no seed would otherwise make two seeds and
// both write them back, and the key in use might not be the one stored.
std::mutex& load_mutex() {
  static std::mutex mutex;
  return mutex;
}

void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey private_key(const MachineKeySeed& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

std::optional<MachineKeySeed> seed_from_store(const std::string& account) {
  auto entry = KeyringEntry::open(account);
  if (!entry) return std::nullopt;  // the store refuses the name: no entry to read
  auto password = keyring_get_on_thread(std::move(*entry));
  if (!password) {
    log::warn(kLogTarget, "machine key unavailable: " + password.error().text());
    return std::nullopt;
  }
  if (!*password) return std::nullopt;
  auto seed = decode_seed_hex(**password);
  wipe(**password);
  return seed;
}

// The file holds the seed as 64 hexadecimal digits; anything else is no seed.
std::optional<MachineKeySeed> seed_from_file(const std::optional<std::filesystem::path>& file) {
  if (!file) return std::nullopt;
  auto text = detail::read_whole_file(*file);
  if (!text) return std::nullopt;
  auto seed = decode_seed_hex(*text);
  wipe(*text);
  return seed;
}

void store_seed(const std::string& account, const std::string& hex) {
  auto stored =
      detail::set_on_keyring_thread([&account] { return KeyringEntry::open(account); }, hex);
  if (!stored) log::warn(kLogTarget, "machine key store failed: " + stored.error().text());
}

// Replaces the file through a temporary one (created exclusively, so no link is followed),
// readable by the user alone; failures are silent.
void write_seed_file(const std::filesystem::path& file, const std::string& hex) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return;
  std::filesystem::path temp = file;
  temp += "." + std::to_string(::getpid()) + ".tmp";
  (void)detail::replace_file_durably(file, temp, hex, 0600);
}

}  // namespace

std::optional<MachineKeySeed> decode_seed_hex(std::string_view text) {
  // The same form as the signal key: 64 hexadecimal digits after trimming.
  auto bytes = parse_signal_key(text);
  if (!bytes) return std::nullopt;
  MachineKeySeed seed;
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return seed;
}

SoftwareMachineKey::SoftwareMachineKey(const MachineKeySeed& seed) : seed_(seed) {
  const Pkey key = private_key(seed_);
  std::size_t length = public_key_.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key_.data(), &length) != 1) {
    public_key_.fill(0);
  }
}

SoftwareMachineKey::~SoftwareMachineKey() {
  OPENSSL_cleanse(seed_.data(), seed_.size());
}

KeyBytes SoftwareMachineKey::public_key_der() const {
  KeyBytes der(sizeof kEd25519DerPrefix + public_key_.size());
  std::copy(std::begin(kEd25519DerPrefix), std::end(kEd25519DerPrefix), der.begin());
  std::copy(public_key_.begin(), public_key_.end(), der.begin() + sizeof kEd25519DerPrefix);
  return der;
}

std::optional<KeyBytes> SoftwareMachineKey::sign(std::span<const std::uint8_t> message) const {
  const Pkey key = private_key(seed_);
  if (!key) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  KeyBytes signature(64);
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
          1 ||
      length != 64) {
    return std::nullopt;
  }
  return signature;
}

std::unique_ptr<SoftwareMachineKey> load_software_machine_key(const MachineKeyPlaces& places) {
  std::lock_guard lock(load_mutex());
  const auto home = places.home ? places.home : platform::home_dir();
  const auto file = home ? std::optional(*home / kSeedFileName) : std::nullopt;

  // Both places are read every time, so that one found only in one is copied to the other.
  auto from_store = seed_from_store(places.keyring_account);
  auto from_file = seed_from_file(file);
  MachineKeySeed seed{};
  if (from_store) {
    seed = *from_store;
  } else if (from_file) {
    seed = *from_file;
  } else if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
    // Without a random source there is no key to make, and a fixed one would be worse.
    return nullptr;
  }

  std::string hex = lower_hex(seed);
  store_seed(places.keyring_account, hex);
  if (file) write_seed_file(*file, hex);
  wipe(hex);
  auto key = std::make_unique<SoftwareMachineKey>(seed);
  for (auto* found : {&from_store, &from_file}) {
    if (*found) OPENSSL_cleanse((*found)->data(), (*found)->size());
  }
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

}  // namespace tessaron::core
