/*
 * Checks build ids and derives the folders a build uses: its profile folder under the install
 * folder, the hidden state folder inside it, the game folder, and the object store location. Each
 * function that takes a build id checks it first, so an id can never leave the install folder or
 * name one of the launcher's own folders. The object store stays under the data folder unless the
 * install folder is on another device, which is found by comparing st_dev of the nearest existing
 * ancestors of both folders.
 */
#include "tessaron/core/state/build_paths.hpp"

#include <sys/stat.h>

#include "tessaron/core/service/platform.hpp"

namespace tessaron::core {

// Rejects empty names, "." and "..", and any name holding '/', '\\' or NUL. The explicit length 3
// keeps the NUL in the search set. For example, "main" passes while "a/b" and "x\0y" fail.
bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<void> check_build_id(std::string_view build_id) {
  // The launcher's own names in the install folder (the store on another device) and in a
  // build folder (its state) are never a build: files placed there would land in the store.
  if (!is_plain_folder_name(build_id) || build_id.starts_with(".tessaron")) {
    return fail(CoreError::config("build id is not a plain folder name: " + debug_quote(build_id)));
  }
  return {};
}

// Joins the checked id to install_dir, so install "/opt/t" with id "main" gives "/opt/t/main".
Result<std::filesystem::path> profile_dir(const ClientConfig& config, std::string_view build_id) {
  if (auto ok = check_build_id(build_id); !ok) return fail(ok.error());
  return config.install_dir / std::string(build_id);
}

Result<std::filesystem::path> profile_state_dir(const ClientConfig& config,
                                                std::string_view build_id) {
  auto dir = profile_dir(config, build_id);
  if (!dir) return dir;
  // check_build_id refuses ".tessaron" as an id, so no build's own folder can collide with this
  // state folder.
  return *dir / ".tessaron";
}

Result<std::filesystem::path> game_dir(const ClientConfig& config, std::string_view build_id) {
  // A configured game_dir is returned as is for every build, and the build id is not checked on
  // this path.
  if (config.game_dir) return *config.game_dir;
  return profile_dir(config, build_id);
}

std::filesystem::path object_store_dir(const std::filesystem::path& install_dir,
                                       const std::filesystem::path& data_dir) {
  const std::filesystem::path default_location = data_dir / "objects";
  // The folders may not exist yet, so each one is judged by the device of its closest existing
  // parent.
  const auto install_anchor = nearest_existing_ancestor(install_dir);
  const auto data_anchor = nearest_existing_ancestor(data_dir);
  // If either anchor can't be found or stat fails, the store falls back to data_dir/objects.
  if (!install_anchor || !data_anchor) return default_location;
  struct stat install_st {
  }, data_st{};
  if (::stat(install_anchor->c_str(), &install_st) != 0 ||
      ::stat(data_anchor->c_str(), &data_st) != 0) {
    return default_location;
  }
  if (install_st.st_dev == data_st.st_dev) return default_location;
  // The store goes inside the install folder when the devices differ. Its name starts with
  // ".tessaron", so check_build_id will never accept it as a build.
  return install_dir / ".tessaron-cas";
}

}  // namespace tessaron::core
