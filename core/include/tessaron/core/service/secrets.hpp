// The desktop's credential store (the Secret Service through libsecret) as the launcher uses
// it: an entry is named by the service name "dev.wrenfield.tessaron" and an account name, and
// holds one text. A missing entry is an ordinary answer; every other failure is a text. The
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

namespace tessaron::core {

inline constexpr std::string_view kKeyringService = "dev.wrenfield.tessaron";
// The entry of the software machine key's seed.
inline constexpr std::string_view kMachineKeyAccount = "machine-key";

// One entry of the store, opened by name (nothing is asked of the store yet).
class KeyringEntry {
 public:
  // The launcher's entry `account`; an error text when the name cannot name an entry.
  [[nodiscard]] static std::expected<KeyringEntry, std::string> open(std::string account);

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

  // The password; none when the entry does not exist.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> get_password() const;
  // Creates or replaces the entry's password.
  [[nodiscard]] std::expected<void, std::string> set_password(std::string_view password) const;
  // Deletes the entry; true when there was one.
  [[nodiscard]] std::expected<bool, std::string> delete_password() const;

 private:
  KeyringEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  std::string service_;
  std::string account_;
};

// The password, none when the entry does not exist, or the store's error text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> keyring_get(
    KeyringEntry entry);
// Success also when the entry did not exist.
[[nodiscard]] std::expected<void, std::string> keyring_delete(KeyringEntry entry);
// keyring_get on a new thread named "keyring"; the caller waits for it.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> keyring_get_on_thread(
    KeyringEntry entry);
// Stores the machine key's secret from a new "keyring" thread; an error text when its entry
// cannot be opened or the store refuses.
[[nodiscard]] std::expected<void, std::string> keyring_set_on_thread(std::string secret);
// The text a store thread left behind when it ended with an exception: its message when it
// carried one (a string, a literal, a standard exception), else "keyring worker failed".
[[nodiscard]] std::string keyring_panic_text(std::exception_ptr payload);

namespace detail {

// Runs `job` on a new thread named "keyring" and waits for it; a thread that cannot start
// gives the system's text, an exception that ends the job gives keyring_panic_text.
template <class T>
std::expected<T, std::string> on_keyring_thread(
    std::function<std::expected<T, std::string>()> job) {
  std::optional<std::expected<T, std::string>> answer;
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
    return std::unexpected(error.code().message());
  }
  if (failure) return std::unexpected(keyring_panic_text(failure));
  return std::move(*answer);
}

// keyring_set_on_thread with the entry's opening given (tests open an entry that fails).
std::expected<void, std::string> set_on_keyring_thread(
    std::function<std::expected<KeyringEntry, std::string>()> open, std::string secret);

}  // namespace detail

}  // namespace tessaron::core
