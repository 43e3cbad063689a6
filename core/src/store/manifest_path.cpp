/*
 * Accepts a path only if it is relative, uses slashes as separators, has no backslash and no
 * control byte, has no empty, "." or ".." segment, and does not begin with a ".tessaron" folder in
 * any ASCII case. A refusal becomes a sync error that shows the path.
 */
#include "tessaron/core/store/manifest_path.hpp"

#include <string>

namespace tessaron::core {
namespace {

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The path as it appears in an error text: control bytes written as \xNN, so that a log line
// or a message cannot be cut or forged by the path.
std::string shown(std::string_view path) {
  // Byte 0x1B is shown as "\x1b".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_control(c)) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are lowered, so bytes of UTF-8 characters compare exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<void> validate_manifest_path(std::string_view path) {
  bool has_control = false;
  for (const char c : path) has_control = has_control || is_control(static_cast<unsigned char>(c));
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      has_control) {
    return fail(CoreError::sync("unsafe manifest path: " + shown(path)));
  }
  std::string_view first;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        slash == std::string_view::npos ? path.substr(start) : path.substr(start, slash - start);
    // An empty segment catches "a//b" and a trailing "a/". Control bytes were refused above, so
    // the raw path can go into this text.
    if (segment.empty() || segment == "." || segment == "..") {
      return fail(CoreError::sync("unsafe segment in manifest path: " + std::string(path)));
    }
    if (start == 0) first = segment;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // ".TESSARON/x" is refused as well.
  if (ascii_iequals(first, ".tessaron")) {
    return fail(CoreError::sync("manifest path targets client state: " + std::string(path)));
  }
  return {};
}

}  // namespace tessaron::core
