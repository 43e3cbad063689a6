/*
 * Decides how the running launcher was installed, and so whether and how it may replace itself.
 * classify_install_target accepts an AppImage only when APPIMAGE names an existing regular file
 * and the executable lies under APPDIR. Otherwise it resolves the executable, turns it into
 * forward-slash text, and marks it managed when it is translocated, under a system prefix, or
 * under a ProgramFiles folder (compared case-insensitively). Failing those, the nearest ancestor
 * ending in ".app" makes it a bundle, else the executable itself is the target.
 * detect_install_target feeds it the live environment, and update_staging_dir puts staging beside
 * the target.
 */
#include "tessaron/core/update/install_target.hpp"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "tessaron/core/base/utf8.hpp"
#include "tessaron/platform/folders.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;

// The path as text for the rules: invalid UTF-8 replaced, "\" made "/".
std::string path_text(const std::string& raw) {
  // Decoded first so the prefix and substring tests below work on valid text; backslashes become
  // "/" so environment values written with them compare against the same separator.
  std::string text = utf8::decode_lossy(raw);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Full Unicode lower-casing through the C.UTF-8 locale's case tables (ASCII when it is missing).
std::string lower(std::string_view text) {
  // Created once, on the first call, and kept for the process; when C.UTF-8 is unavailable the
  // result is 0 and only A–Z are lowered.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  auto decoded = utf8::decode(text);
  // Text that fails strict decoding comes back unchanged, not lowered.
  if (!decoded) return std::string(text);
  for (char32_t& c : *decoded) {
    if (locale != static_cast<locale_t>(0)) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
    } else if (c >= U'A' && c <= U'Z') {
      c = c - U'A' + U'a';
    }
  }
  return utf8::encode(*decoded);
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether `path` is `folder` or lies below it, component by component.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // Example: "/m/x/" iterates as "/", "m", "x", "" and the final empty part is skipped, so
    // "/m/x/bin" still lies inside it.
    if (f->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/m/xy/bin" is not inside "/m/x".
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// APPIMAGE counts only when it names an existing file and we run from that AppImage's mount.
bool appimage_is_ours(const std::string& appimage, const std::optional<fs::path>& executable,
                      const EnvLookup& env) {
  if (appimage.empty() || appimage.front() != '/' || !is_regular_file(appimage)) return false;
  if (!executable) return false;
  const std::optional<std::string> appdir = env("APPDIR");
  if (!appdir || appdir->empty() || appdir->front() != '/') return false;
  std::error_code ec;
  // Links in the existing part are resolved; on error the unresolved path is compared instead.
  fs::path exe = fs::weakly_canonical(*executable, ec);
  if (ec) exe = *executable;
  fs::path mount = fs::weakly_canonical(*appdir, ec);
  if (ec) mount = *appdir;
  return lies_inside(exe, mount);
}

// Each prefix ends in "/", so "/usrlocal/t" does not match "/usr/".
constexpr std::array<std::string_view, 5> kSystemPrefixes = {"/usr/", "/opt/", "/nix/store/",
                                                             "/snap/", "/var/lib/flatpak/"};

}  // namespace

EnvLookup process_environment() {
  // The variable is read when the lookup is called, not when it is created.
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

InstallTarget classify_install_target(const std::optional<std::string>& appimage,
                                      const std::optional<fs::path>& executable,
                                      const EnvLookup& env) {
  if (appimage && appimage_is_ours(*appimage, executable, env)) {
    return InstallTarget::app_image(fs::path(*appimage));
  }
  if (!executable) return InstallTarget::managed("unknown executable path");

  std::error_code ec;
  // canonical needs the file to exist; on error the given path is used unresolved.
  fs::path canonical = fs::canonical(*executable, ec);
  if (ec) canonical = *executable;
  const std::string text = path_text(canonical.string());

  if (text.find("/AppTranslocation/") != std::string::npos) {
    return InstallTarget::managed("app translocation");
  }
  for (const std::string_view prefix : kSystemPrefixes) {
    if (text.starts_with(prefix))
      return InstallTarget::managed("installed under " + std::string(prefix));
  }
  const std::string lowered = lower(text);
  // Example: ProgramFiles "C:\Program Files" becomes "c:/program files", and an executable at
  // "C:/Program Files/T/t.exe", lowered, starts with it, so it is managed.
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)"}) {
    const std::optional<std::string> value = env(name);
    if (!value) continue;
    const std::string folder = lower(path_text(*value));
    // An empty value is skipped, since every string starts with "".
    if (!folder.empty() && lowered.starts_with(folder)) {
      return InstallTarget::managed("installed for all users");
    }
  }
  // Walks upwards, so the innermost ".app" wins: "/A/T.app/Contents/MacOS/t" gives "/A/T.app".
  for (fs::path p = canonical; !p.empty(); p = p.parent_path()) {
    if (p.filename().extension() == ".app") return InstallTarget::app_bundle(p);
    // A root is its own parent; this ends the walk.
    if (p == p.parent_path()) break;
  }
  return InstallTarget::executable(canonical);
}

InstallTarget detect_install_target() {
  const EnvLookup env = process_environment();
  return classify_install_target(env("APPIMAGE"), platform::executable_path(), env);
}

fs::path update_staging_dir(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare name or a root has no usable parent: "t" gives "./.tessaron-update", "/opt/x/t" gives
  // "/opt/x/.tessaron-update".
  if (parent.empty() || path == path.root_path()) parent = ".";
  return parent / ".tessaron-update";
}

}  // namespace tessaron::core
