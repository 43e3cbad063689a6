// The desktop's credential store (the Secret Service through libsecret) as the launcher uses
// it: an entry is named by the service name "dev.wrenfield.tessaron" and an account name, and
// holds one text. A missing entry is an ordinary answer; every other failure is an Io error
// with the store's text (Config for a name that cannot name an entry). The
// calls block: run them on the blocking pool, or on a "keyring" thread of their own.
#pragma once

#include <pthread.h>

#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

inline constexpr std::string_view kKeyringService = "dev.wrenfield.tessaron";
// The entry of the software machine key's seed.
inline constexpr std::string_view kMachineKeyAccount = "machine-key";

// One entry of the store, opened by name (nothing is asked of the store yet).
class KeyringEntry {
 public:
  // The launcher's entry `account`; Config when the name cannot name an entry.
  [[nodiscard]] static Result<KeyringEntry> open(std::string account);

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

  // The password; none when the entry does not exist.
  [[nodiscard]] Result<std::optional<std::string>> get_password() const;
  // Creates or replaces the entry's password.
  [[nodiscard]] Result<void> set_password(std::string_view password) const;
  // Deletes the entry; true when there was one.
  [[nodiscard]] Result<bool> delete_password() const;

 private:
  KeyringEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  std::string service_;
  std::string account_;
};

// The password, none when the entry does not exist, or the store's error.
[[nodiscard]] Result<std::optional<std::string>> keyring_get(KeyringEntry entry);
// Success also when the entry did not exist.
[[nodiscard]] Result<void> keyring_delete(KeyringEntry entry);
// keyring_get on a new thread named "keyring"; the caller waits for it.
[[nodiscard]] Result<std::optional<std::string>> keyring_get_on_thread(KeyringEntry entry);
// Stores the machine key's secret from a new "keyring" thread; an error when its entry cannot
// be opened or the store refuses.
[[nodiscard]] Result<void> keyring_set_on_thread(std::string secret);
// The text a store thread left behind when it ended with an exception: its message when it
// carried one (a string, a literal, a standard exception), else "keyring worker failed".
[[nodiscard]] std::string keyring_panic_text(std::exception_ptr payload);

namespace detail {

// Runs `job` on a new thread named "keyring" and waits for it; a thread that cannot start
// gives Io with the system's text, an exception that ends the job Io with keyring_panic_text.
template <class T>
Result<T> on_keyring_thread(std::function<Result<T>()> job) {
  std::optional<Result<T>> answer;
  std::exception_ptr failure;
  try {
    std::thread worker([&] {
      pthread_setname_np(pthread_self(), "keyring");
      try {
        answer.emplace(job());
      } catch (...) {
        failure = std::current_exception();
      }
    });
    worker.join();
  } catch (const std::system_error& error) {
    return fail(CoreError::io(error.code().message()));
  }
  if (failure) return fail(CoreError::io(keyring_panic_text(failure)));
  return std::move(*answer);
}

// keyring_set_on_thread with the entry's opening given (tests open an entry that fails).
Result<void> set_on_keyring_thread(std::function<Result<KeyringEntry>()> open, std::string secret);

}  // namespace detail

}  // namespace tessaron::core
