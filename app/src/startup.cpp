/*
 * Decides the launcher folder's name and place. The name comes from TESSARON_STORAGE_NAME, then
 * the block's storageName, then the default; each is cleaned to a single folder name and passed
 * over if cleaning leaves it empty. The folder is that name under the roaming folder. A folder of
 * the default name is renamed to it once, and the log record is handed back so callers can emit it
 * after logging has started.
 */
#include "startup.hpp"

#include <cstdlib>
#include <system_error>

#include "baked.hpp"
#include "tessaron/core/config/embedded_config.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/utf8.hpp"

namespace tessaron::app {
namespace {

constexpr std::string_view kLogTarget = "tessaron_lib";

bool is_control(char32_t c) {
  // C0 controls, DEL and C1 controls. For example, tab (0x09) and 0x85 are both dropped.
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_forbidden_in_file_name(char32_t c) {
  switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'<':
    case U'>':
    case U'|':
    case U'"':
      return true;
    default:
      return is_control(c);
  }
}

bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  // symlink_status also sees a dangling link, so any entry at the target, even a broken link,
  // counts as existing and prevents the move.
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace

std::string sanitize_file_name(std::u32string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : text) {
    // limit counts kept code points, not bytes. For example, 48 Cyrillic letters give 96 bytes of
    // UTF-8.
    if (kept == limit) break;
    if (is_forbidden_in_file_name(c)) continue;
    core::utf8::append(out, c);
    ++kept;
  }
  return out;
}

std::string sanitize_storage_name(std::string_view raw) {
  auto decoded = core::utf8::decode(raw);
  if (!decoded) return {};
  std::string name = sanitize_file_name(core::utf8::trim(*decoded), kStorageNameLimit);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

std::string storage_name_from(const std::optional<std::string>& env_value,
                              std::string_view config_text) {
  if (env_value) {
    std::string cleaned = sanitize_storage_name(*env_value);
    if (!cleaned.empty()) return cleaned;
  }
  if (auto config = core::parse_embedded_config(config_text)) {
    std::string cleaned = sanitize_storage_name(config->storage_name);
    if (!cleaned.empty()) return cleaned;
  }
  return std::string(kDefaultStorageName);
}

std::string storage_name() {
  std::optional<std::string> env;
  // Ill-formed bytes clean to empty in sanitize_storage_name, so the block's name or the default
  // is used instead.
  if (const char* v = std::getenv("TESSARON_STORAGE_NAME")) env = v;
  return storage_name_from(env, baked_config_text());
}

LauncherFolder locate_launcher_folder(const std::optional<std::filesystem::path>& roaming,
                                      std::string_view name) {
  if (!roaming) return {};
  const std::filesystem::path target = *roaming / std::string(name);
  // No move happens when the default name itself is chosen or when something already stands at the
  // target.
  if (name == kDefaultStorageName || entry_exists(target)) return {target, std::nullopt};

  const std::filesystem::path old = *roaming / std::string(kDefaultStorageName);
  std::error_code ec;
  // Also answers the plain target when the old folder is missing or cannot be checked.
  if (!std::filesystem::is_directory(old, ec)) return {target, std::nullopt};

  core::log::Record outcome;
  outcome.target = std::string(kLogTarget);
  std::filesystem::rename(old, target, ec);
  if (!ec) {
    outcome.level = core::log::Level::Info;
    outcome.message = "папка лаунчера переехала под имя проекта";
    outcome.fields = {core::log::path("from", old), core::log::path("to", target)};
  } else {
    outcome.level = core::log::Level::Warn;
    outcome.message = "не вышло перенести старую папку лаунчера — начинаю с чистой";
    outcome.fields = {core::log::display("error", core::core_error_from_io(ec).text())};
  }
  // The target is answered even when the rename failed, so the set-up then creates an empty folder
  // there.
  return {target, std::move(outcome)};
}

std::optional<std::filesystem::path> resolve_launcher_folder(
    const std::optional<std::filesystem::path>& roaming, std::string_view name) {
  auto located = locate_launcher_folder(roaming, name);
  if (located.move_outcome) core::log::emit(*located.move_outcome);
  return located.folder;
}

}  // namespace tessaron::app
