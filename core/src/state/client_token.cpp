/*
 * Loads the client token from its file, or makes and stores a new one. A file whose trimmed
 * content is exactly 32 lowercase hex digits is reused. A missing, unreadable or malformed file is
 * replaced by a token from OpenSSL's RAND_bytes, written with mode 0600.
 */
#include "tessaron/core/state/client_token.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <array>

#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/file_io.hpp"

namespace tessaron::core {
namespace {

constexpr std::size_t kTokenDigits = 32;

bool is_token(std::string_view text) {
  if (text.size() != kTokenDigits) return false;
  for (char c : text) {
    // Only lowercase hex counts, so a token in uppercase is treated as malformed and replaced.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view content) {
  // The temporary file sits beside the target as ".tes-<name>.<pid>", so two processes never share
  // one temporary file.
  const std::filesystem::path temp =
      path.parent_path() / (".tes-" + path.filename().string() + "." + std::to_string(::getpid()));
  if (const int err = detail::replace_file_durably(path, temp, content, 0600); err != 0) {
    return fail(core_error_from_io(std::error_code(err, std::system_category())));
  }
  return {};
}

}  // namespace

Result<std::string> load_or_create_client_token(const std::filesystem::path& path) {
  if (auto content = detail::read_whole_file(path)) {
    if (std::string_view token = trim_ascii_space(*content); is_token(token)) {
      return std::string(token);
    }
  }
  // 16 random bytes give the 32 hex digits that is_token expects.
  std::array<unsigned char, kTokenDigits / 2> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(CoreError::io("no secure random source for the client token"));
  }
  const std::string token = lower_hex(bytes);
  if (auto written = write_private_file(path, token); !written) return fail(written.error());
  return token;
}

}  // namespace tessaron::core
