// The repair, clean-up and install-folder commands through the dispatcher and the in-memory
// shell: the refusals while a sync or a game runs, the texts of a held slot, a changed file
// discarded with its object, a clean-up that removes nothing it cannot account for, and the
// install folder's checks.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "command_helpers.hpp"
#include "tessaron/core/builds/object_path.hpp"
#include "tessaron/core/config/client_config.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/testing/hex.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::AppFixture;
using testing_support::write_text;

// Sets up the state once per test and keeps it in state, so tests can claim slots, mark a game as
// running, and find the install and store folders.
class RepairCommandsTest : public AppFixture {
 protected:
  void SetUp() override {
    set_up_state();
    state = app->state();
  }

  // Both paths are read from the live state, so install() reflects a successful set_install_dir.
  fs::path install() const { return state->core->config().install_dir(); }
  fs::path store() const { return state->core->object_store_dir(); }

  // A read-only store object hard-linked at `path` of build `build`, and its record entry.
  fs::path place(const std::string& build, const std::string& path, const std::string& content) {
    // The same 0 goes to the hasher, object_rel_path and the record entry, so the digest, the
    // object location and the record agree.
    core::ObjectHasher hasher(0);
    hasher.update(content);
    const std::string hex = std::move(hasher).finish();
    const std::vector<std::uint8_t> digest = testing::bytes_of_hex(hex);
    const fs::path object = store() / core::object_rel_path(0, digest).value();
    write_text(object, content);
    // The object is made read-only before it is hard-linked, so the installed file, which is the
    // same inode, is read-only as well.
    fs::permissions(object, fs::perms(0444));
    const fs::path target = install() / build / path;
    fs::create_directories(target.parent_path());
    fs::create_hard_link(object, target);
    const fs::path record = install() / build / ".tessaron/installed.json";
    // The existing record is loaded and extended, so several placements in one build add entries
    // instead of replacing the record.
    core::InstalledMap map = core::load_installed(record);
    // The entry keeps the hex digest and the byte size of the placed content.
    map[path] = core::OwnedEntry{hex, 0, core::Placement::Hardlink, false, content.size(), 0};
    EXPECT_TRUE(core::save_installed(record, map).has_value());
    return object;
  }

  std::shared_ptr<AppState> state;
};

// Each case holds the sync slot, marks a game as running, or both. The both-case's text matches
// the sync case, so the sync refusal wins.
TEST_F(RepairCommandsTest, RepairWaitsForNoSyncAndNoGameAndTheSyncRefusalWins) {
  const std::string syncing = "Идёт загрузка сборки «ember», дождитесь её конца";
  const struct {
    bool sync;
    bool game;
    std::string refusal;
  } cases[] = {
      {true, false, syncing}, {false, true, "Сначала закройте игру"}, {true, true, syncing}};
  for (const auto& c : cases) {
    // held is scoped to one iteration, so any guard it holds ends with its case.
    std::optional<std::variant<SyncGuard, Failure>> held;
    if (c.sync) held.emplace(claim_active_sync(state, "ember", core::CancellationToken()));
    if (c.game) state->running_game = RunningGame{core::CancellationToken(), 1};
    const auto reply = call("repair_build", {{"profile", "dusk"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.refusal) << c.sync << c.game;
    state->running_game.reset();
  }
  // After the loop no slot is held, so none of the refused repairs left one claimed.
  EXPECT_EQ(ensure_no_active_sync(*state), std::nullopt) << "a refused repair frees the slot";
  const auto nothing = call("repair_build", {{"profile", "dusk"}});
  ASSERT_TRUE(nothing.ok) << nothing.value.dump();
  // With no installed record for dusk, the repair succeeds with a count of 0.
  EXPECT_EQ(nothing.value, 0) << "a build without a record has nothing to discard";
  // A profile name containing a parent-folder step is refused.
  EXPECT_FALSE(call("repair_build", {{"profile", "../dusk"}}).ok);
}

// A held slot is reported by what it is used for. A repair names its build and a clean-up names
// the store, and claim_active_sync and the commands give the same text.
TEST_F(RepairCommandsTest, WhileRepairOrCleanUpHoldsTheSlotOthersAreToldWhatRuns) {
  {
    // This guard lives only inside the braces, so the slot is free again before the clean-up
    // claims it.
    auto repair = claim_slot_for(state, "dusk", SlotUse::Repair);
    ASSERT_TRUE(std::holds_alternative<SyncGuard>(repair));
    const auto sync = claim_active_sync(state, "dusk", core::CancellationToken());
    ASSERT_TRUE(std::holds_alternative<Failure>(sync));
    EXPECT_EQ(std::get<Failure>(sync).message,
              "Идёт проверка файлов сборки «dusk», дождитесь её конца");
    EXPECT_EQ(call("collect_garbage").value,
              "Идёт проверка файлов сборки «dusk», дождитесь её конца");
  }
  // A clean-up claims the slot with an empty build name.
  auto cleanup = claim_slot_for(state, "", SlotUse::Cleanup);
  ASSERT_TRUE(std::holds_alternative<SyncGuard>(cleanup));
  EXPECT_EQ(call("repair_build", {{"profile", "dusk"}}).value,
            "Идёт очистка хранилища, дождитесь её конца");
}

// Only b.jar's content is changed after placing. The repair answers 1 and deletes both that file
// and its store object, while a.jar's object stays.
TEST_F(RepairCommandsTest, RepairDiscardsAChangedFileAndItsObject) {
  const fs::path good = place("dusk", "mods/a.jar", "good classes");
  const fs::path changed = place("dusk", "mods/b.jar", "more classes");
  const fs::path file = install() / "dusk/mods/b.jar";
  // The file is made writable just long enough to change it, then read-only again like a placed
  // file.
  fs::permissions(file, fs::perms(0644));
  write_text(file, "MORE CLASSES");
  fs::permissions(file, fs::perms(0444));
  const auto reply = call("repair_build", {{"profile", "dusk"}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, 1);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(changed));
  EXPECT_TRUE(fs::exists(good));
  // The slot is free again once the repair has answered.
  EXPECT_EQ(ensure_no_active_sync(*state), std::nullopt);
}

// ember's folder is removed, so its object is used by no build. A fresh folder holding only the
// unfinished marker makes the clean-up refuse and delete nothing; once that folder is gone, the
// one unused object is removed.
TEST_F(RepairCommandsTest, CollectGarbageRemovesUnusedObjectsUnlessABuildIsUnfinished) {
  const fs::path used = place("dusk", "mods/a.jar", "used");
  const fs::path unused = place("ember", "mods/old.jar", "old");
  fs::remove_all(install() / "ember");
  write_text(install() / "fresh/.tessaron/unfinished", "");
  const auto held = call("collect_garbage");
  EXPECT_FALSE(held.ok);
  EXPECT_EQ(held.value,
            "Сборка «fresh» установлена не до конца — очистка отменена, ничего не удалено");
  EXPECT_TRUE(fs::exists(unused));

  fs::remove_all(install() / "fresh");
  const auto removed = call("collect_garbage");
  ASSERT_TRUE(removed.ok) << removed.value.dump();
  EXPECT_EQ(removed.value, 1);
  EXPECT_FALSE(fs::exists(unused));
  EXPECT_TRUE(fs::exists(used));
  EXPECT_EQ(ensure_no_active_sync(*state), std::nullopt);
}

// With the install folder gone, the clean-up refuses with a text naming that folder and leaves the
// unused object in the store.
TEST_F(RepairCommandsTest, CollectGarbageRemovesNothingWhenTheInstallFolderIsGone) {
  const fs::path unused = place("ember", "old.jar", "old");
  fs::remove_all(install());
  const auto reply = call("collect_garbage");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Папка сборок «" + install().string() +
                             "» недоступна — очистка отменена, ничего не удалено");
  EXPECT_TRUE(fs::exists(unused));
}

// Empty and relative paths are refused. A path under a regular file, or the file itself, cannot be
// created as a folder. None of these changes the install folder; a creatable absolute path is
// made, becomes the install folder and is saved to config.json.
TEST_F(RepairCommandsTest, InstallDirMustBeAnAbsoluteFolderThatCanBeCreated) {
  const fs::path before = install();
  // This regular file is what makes "a-file/games" and "a-file" impossible to create as folders.
  write_text(temp.path() / "a-file", "");
  const struct {
    std::string path;
    std::string refusal;
  } refused[] = {
      {"", "Укажите полный путь к папке для сборок"},
      {"games", "Укажите полный путь к папке для сборок"},
      {"./games", "Укажите полный путь к папке для сборок"},
      {(temp.path() / "a-file/games").string(),
       "Не удалось создать папку «" + (temp.path() / "a-file/games").string() + "»"},
      {(temp.path() / "a-file").string(),
       "Не удалось создать папку «" + (temp.path() / "a-file").string() + "»"},
  };
  for (const auto& c : refused) {
    const auto reply = call("set_install_dir", {{"path", c.path}});
    EXPECT_FALSE(reply.ok) << c.path;
    EXPECT_EQ(reply.value, c.refusal) << c.path;
    EXPECT_EQ(install(), before) << c.path;
  }
  const fs::path wanted = temp.path() / "new/games";
  const auto reply = call("set_install_dir", {{"path", wanted.string()}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_TRUE(fs::is_directory(wanted));
  EXPECT_EQ(install(), wanted);
  auto saved = core::load_client_config(folder() / "config.json");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->install_dir, wanted);
}

}  // namespace
}  // namespace tessaron::app
