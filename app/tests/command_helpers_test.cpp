/*
 * Tests two groups of command helpers. The first allows one build download at a time and opens
 * links and folders. claim_active_sync hands out a SyncGuard holding a fresh id, or a Failure
 * while another claim is held, and ensure_no_active_sync reports the busy text. A guard clears the
 * record only when its id matches. The second is open_in_shell_with, driven by a script that
 * records its argv.
 */
#include "command_helpers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app_fixture.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
using testing_support::AppFixture;

class CommandHelpersTest : public AppFixture {};

TEST_F(CommandHelpersTest, OneSyncAtATimeAndAGuardReleasesOnlyItsOwnRecord) {
  set_up_state();
  auto state = app->state();
  EXPECT_EQ(ensure_no_active_sync(*state), std::nullopt);
  {
    auto first = claim_active_sync(state, "Y", core::CancellationToken());
    ASSERT_TRUE(std::holds_alternative<SyncGuard>(first));
    // Ids start at 0 and come from next_sync_id; the refused claim must not advance it, so the
    // next successful claim gets 1.
    EXPECT_EQ(std::get<SyncGuard>(first).sync_id(), 0u);

    auto second = claim_active_sync(state, "X", core::CancellationToken());
    ASSERT_TRUE(std::holds_alternative<Failure>(second));
    EXPECT_EQ(std::get<Failure>(second), (Failure{"Уже идёт загрузка сборки «Y»", false}));
    EXPECT_EQ(state->next_sync_id.load(), 1u) << "a refused claim draws no id";
    EXPECT_EQ(ensure_no_active_sync(*state), "Идёт загрузка сборки «Y», дождитесь её конца");

    // Id 7 does not match the held id 0, so this guard ending must not clear the record; the first
    // guard leaving scope here does.
    SyncGuard stale(state, 7);  // another sync's guard ending leaves the record
  }
  EXPECT_EQ(ensure_no_active_sync(*state), std::nullopt);
  auto next = claim_active_sync(state, "Z", core::CancellationToken());
  ASSERT_TRUE(std::holds_alternative<SyncGuard>(next));
  EXPECT_EQ(std::get<SyncGuard>(next).sync_id(), 1u);
}

TEST(OpenInShell, PassesTheTargetAsOneArgumentWithoutAShell) {
  testing::TempDir temp;
  const fs::path out = temp.path() / "argv";
  const fs::path opener = temp.path() / "opener";
  // The script writes a .tmp file and then renames it, so the polling loop never reads a
  // half-written result.
  testing_support::write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" +
                                          out.string() + ".tmp\"\nmv \"" + out.string() +
                                          ".tmp\" \"" + out.string() + "\"\n");
  ::chmod(opener.c_str(), 0755);
  const std::string tricky = "https://example.org/a b?q=\"x\"&r=$(touch pwned);`id`";
  // An empty result means the opener started; it runs on its own, while a missing opener returns
  // an error instead.
  ASSERT_FALSE(open_in_shell_with(opener.c_str(), ShellLink{tricky}));
  // Waits for the opener to finish its work (a guard against hangs, not a speed check).
  for (int i = 0; i < 3000 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The output "1" followed by the whole string shows there was no splitting at the space. It also
  // shows no expansion of $(...) or backticks, and the pwned check confirms that no command inside
  // ran.
  EXPECT_EQ(testing_support::read_text(out), "1\n" + tricky + "\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  EXPECT_TRUE(open_in_shell_with("tessaron-no-such-opener", ShellFolder{"/tmp"}))
      << "a missing opener is the start's error";
}

}  // namespace
}  // namespace tessaron::app
