// Against the real Secret Service (gnome-keyring) of the private session that
// scripts/with-test-env starts.
#include "tessaron/core/service/secrets.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tessaron/testing/private_session.hpp"

// libsecret 0.20 leaks a few bytes of the item proxy it makes when a password is stored
// (g_malloc0 under secret_item_new_for_dbus_path). GLib has no frame pointers, so the leak
// report stops at GLib's allocator: suppress what GLib allocated in this test program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n";
}

namespace tessaron::core {
namespace {

// "none", "value <text>" or "error <text>": comparable without the ambiguity of the
// standard comparisons between an expected and an optional.
std::string show(const Result<std::optional<std::string>>& got) {
  if (!got) return "error " + got.error().text();
  return *got ? "value " + **got : "none";
}

class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::in_private_test_session()) GTEST_SKIP() << testing::kNeedsPrivateSession;
  }
  // A name of its own per test process, so parallel tests never share an entry.
  static std::string account(std::string_view what) {
    return "test-" + std::to_string(getpid()) + "-" + std::string(what);
  }
  static KeyringEntry entry(std::string_view what) { return *KeyringEntry::open(account(what)); }
};

TEST_F(CredentialStore, MissingEntryIsNoneAndDeletingItSucceeds) {
  EXPECT_EQ(show(keyring_get(entry("missing"))), "none");
  EXPECT_TRUE(keyring_delete(entry("missing")));
  EXPECT_EQ(show(keyring_get_on_thread(entry("missing"))), "none");
}

TEST_F(CredentialStore, StoresReplacesAndDeletesAPassword) {
  ASSERT_TRUE(entry("session").set_password("refresh-token-1"));
  EXPECT_EQ(show(keyring_get(entry("session"))), "value refresh-token-1");
  ASSERT_TRUE(entry("session").set_password("ключ-2 ✓"));
  EXPECT_EQ(show(keyring_get_on_thread(entry("session"))), "value ключ-2 ✓");
  EXPECT_EQ(show(keyring_get(entry("other"))), "none");

  EXPECT_TRUE(keyring_delete(entry("session")));
  EXPECT_EQ(show(keyring_get(entry("session"))), "none");
}

TEST_F(CredentialStore, KeepsTheMachineKeyUnderItsOwnEntry) {
  ASSERT_TRUE(keyring_set_on_thread(std::string(64, 'a')));
  auto machine = KeyringEntry::open(std::string(kMachineKeyAccount));
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->service(), "dev.wrenfield.tessaron");
  EXPECT_EQ(show(keyring_get_on_thread(*machine)), "value " + std::string(64, 'a'));
  EXPECT_TRUE(keyring_delete(*machine));
}

TEST_F(CredentialStore, AnEntryThatCannotBeOpenedIsAnErrorNotASuccess) {
  const auto result =
      detail::set_on_keyring_thread([] { return KeyringEntry::open(""); }, "secret");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CoreError::config("machine key entry: Attribute account is invalid: empty"));
}

TEST_F(CredentialStore, SeveralMatchingItemsAreReportedByCount) {
  const std::string name = account("twice");
  ASSERT_TRUE(entry("twice").set_password("one"));
  // A second item with the same service and account (plus one attribute of its own).
  const std::string command =
      "printf two | secret-tool store --label=second service "
      "dev.wrenfield.tessaron account " +
      name + " copy 2";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto result = keyring_get(entry("twice"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(result.error().text().rfind("Entry is matched by 2 credentials: ", 0), 0u)
      << result.error().text();
  EXPECT_TRUE(keyring_delete(entry("twice")));
  EXPECT_EQ(show(keyring_get(entry("twice"))), "none");
}

TEST_F(CredentialStore, APasswordThatIsNotTextIsAnError) {
  const std::string command =
      "printf '\\377\\376' | secret-tool store --label=binary service "
      "dev.wrenfield.tessaron account " +
      account("binary");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(show(keyring_get(entry("binary"))), "error Data is not UTF-8 encoded");
  EXPECT_TRUE(keyring_delete(entry("binary")));
}

TEST(KeyringThread, RunsOnAThreadNamedKeyringAndTurnsFailuresIntoTexts) {
  const auto name = detail::on_keyring_thread<std::string>([]() -> Result<std::string> {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  });
  EXPECT_EQ(name, "keyring");

  const auto literal =
      detail::on_keyring_thread<int>([]() -> Result<int> { throw "store exploded"; });
  EXPECT_EQ(literal, fail(CoreError::io("store exploded")));
  const auto owned =
      detail::on_keyring_thread<int>([]() -> Result<int> { throw std::string("owned text"); });
  EXPECT_EQ(owned, fail(CoreError::io("owned text")));
  const auto opaque = detail::on_keyring_thread<int>([]() -> Result<int> { throw 42; });
  EXPECT_EQ(opaque, fail(CoreError::io("keyring worker failed")));
  EXPECT_EQ(keyring_panic_text(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
}

TEST(KeyringEntry, RefusesNamesThatCannotNameAnEntry) {
  EXPECT_EQ(KeyringEntry::open("").error(),
            CoreError::config("Attribute account is invalid: empty"));
  EXPECT_EQ(KeyringEntry::open("bad\xff").error().text(),
            "Attribute account is invalid: not valid UTF-8 text");
  EXPECT_EQ(KeyringEntry::open("session")->account(), "session");
}

}  // namespace
}  // namespace tessaron::core
