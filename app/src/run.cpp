#include "run.hpp"

#include <optional>

#include "startup.hpp"
#include "tessaron/core/log.hpp"
#include "tessaron/core/version.hpp"
#include "tessaron/platform/folders.hpp"

namespace tessaron::app {
namespace {

constexpr std::string_view kLogTarget = "tessaron_lib";

}  // namespace

int run(int, char**) {
  const std::string name = storage_name();
  auto located = locate_launcher_folder(platform::roaming_data_dir(), name);

  std::optional<core::log::LogGuard> log_guard;
  if (located.folder) log_guard = core::log::init_logging(*located.folder / "logs");
  // The move happened before logging could record it; its line goes out now.
  if (located.move_outcome) core::log::emit(*located.move_outcome);

  core::log::info(kLogTarget, "Tessaron launcher starting",
                  core::log::text("version", core::kLauncherVersion));
  return 0;
}

}  // namespace tessaron::app
