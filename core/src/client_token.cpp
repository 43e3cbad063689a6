/*
 * Returns a 32-digit lowercase hex client token. It reuses the token stored at the given path when
 * the file's trimmed content has exactly that form. Otherwise it draws 16 bytes from OpenSSL's
 * random source, hex-encodes them and writes the result owner-only. The private writer fills a
 * per-process temporary file beside the target, syncs it, and renames it over the target, so the
 * target is replaced whole or not at all.
 */
#include "tessaron/core/client_token.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace tessaron::core {
namespace {

constexpr std::size_t kTokenDigits = 32;

bool is_token(std::string_view text) {
  if (text.size() != kTokenDigits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string_view trim_ascii_space(std::string_view s) {
  // Counts ' ' and the control characters tab through carriage return (tab, newline, vertical tab,
  // form feed, return) as space.
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path tmp =
      path.parent_path() / (".tes-" + path.filename().string() + "." + std::to_string(::getpid()));
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(core_error_from_io(last_error()));
  // A short write counts as failure, just like an error return.
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  std::error_code error = ok ? std::error_code() : last_error();
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = last_error();
  }
  ::close(fd);
  // The rename happens only after a successful write and fsync, so the target never holds a
  // partial token.
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = last_error();
  }
  // On any failure the temporary file is removed and the first recorded error is returned.
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(core_error_from_io(error));
  }
  return {};
}

}  // namespace

Result<std::string> load_or_create_client_token(const std::filesystem::path& path) {
  if (std::ifstream in(path, std::ios::binary); in) {
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Content with the wrong length, uppercase digits or other characters is not an error. It is
    // replaced by a fresh token.
    if (std::string_view token = trim_ascii_space(content); is_token(token)) {
      return std::string(token);
    }
  }
  std::array<unsigned char, kTokenDigits / 2> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(CoreError::io("no secure random source for the client token"));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xa7 becomes "a7".
    token.push_back(kDigits[b >> 4]);
    token.push_back(kDigits[b & 0x0F]);
  }
  // If the write fails, the new token is not returned, so the caller never uses a token that was
  // not stored.
  if (auto written = write_private_file(path, token); !written) return fail(written.error());
  return token;
}

}  // namespace tessaron::core
