// The Secret Service through libsecret: one item per entry, with the attributes "service" and
// "account"; errors become the store's texts.
#include "tessaron/core/service/secrets.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace tessaron::core {
namespace {

// Builds the schema once, as a function-local static, and returns its address, so every libsecret
// call gets the same long-lived object. SECRET_SCHEMA_DONT_MATCH_NAME makes lookups match on the
// "service" and "account" attributes alone, whatever schema name an item was stored under. The
// nullptr entry ends the attribute list, and the trailing zero and nullptrs fill the remaining
// fields.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"dev.wrenfield.tessaron",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Lets a unique_ptr own a GError and free it with GLib's own function.
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// A failure of the store: no access to it (no D-Bus session, no Secret Service, a locked
// collection) or anything else.
std::string store_error_text(GError* raw) {
  // Takes ownership of the GError, so a caller hands it over once and must not free or read it
  // afterwards.
  const std::unique_ptr<GError, ErrorDeleter> error(raw);
  const std::string cause = error->message != nullptr ? error->message : "unknown error";
  // Errors in the D-Bus or GIO I/O domains, or a locked collection, get the "Couldn't access"
  // prefix. Every other error, including any other SECRET_ERROR code, gets the generic failure
  // prefix.
  const bool no_access = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                         (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
  return (no_access ? "Couldn't access platform secure storage: "
                    : "Platform secure storage failure: ") +
         cause;
}

std::string invalid_attribute(std::string_view name, std::string_view reason) {
  return "Attribute " + std::string(name) + " is invalid: " + std::string(reason);
}

}  // namespace

Result<KeyringEntry> KeyringEntry::open(std::string account) {
  // An empty account is refused up front. The service part is never checked because it is always
  // kKeyringService.
  if (account.empty()) return fail(CoreError::config(invalid_attribute("account", "empty")));
  // The account travels to libsecret as a NUL-terminated attribute value, so it must be valid
  // UTF-8 and contain no NUL byte that would cut it short.
  if (!g_utf8_validate(account.data(), static_cast<gssize>(account.size()), nullptr) ||
      account.find('\0') != std::string::npos) {
    return fail(CoreError::config(invalid_attribute("account", "not valid UTF-8 text")));
  }
  return KeyringEntry(std::string(kKeyringService), std::move(account));
}

Result<std::optional<std::string>> KeyringEntry::get_password() const {
  GError* error = nullptr;
  // Searches for every matching item, unlocking and loading secrets along the way, instead of
  // looking up a single password. That way a second match is seen and reported rather than one
  // being picked silently.
  GList* items = secret_password_search_sync(
      schema(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
  if (error != nullptr) return fail(CoreError::io(store_error_text(error)));
  // The list holds one reference per item. The deleter drops each reference and frees the list on
  // every return path below.
  const std::unique_ptr<GList, void (*)(GList*)> list(
      items, [](GList* l) { g_list_free_full(l, g_object_unref); });
  const guint count = g_list_length(items);
  // No matching item means nothing is stored: the result is an empty optional, not an error.
  if (count == 0) return std::optional<std::string>();
  // Several items with the same service and account are ambiguous. The error lists their labels
  // joined by ", ", for example "Entry is matched by 2 credentials: a, b", and a missing label
  // adds an empty name.
  if (count > 1) {
    std::string labels;
    for (GList* i = items; i != nullptr; i = i->next) {
      gchar* label = secret_retrievable_get_label(SECRET_RETRIEVABLE(i->data));
      if (!labels.empty()) labels += ", ";
      labels += label != nullptr ? label : "";
      g_free(label);
    }
    return fail(
        CoreError::io("Entry is matched by " + std::to_string(count) + " credentials: " + labels));
  }
  SecretValue* value =
      secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(items->data), nullptr, &error);
  if (error != nullptr) return fail(CoreError::io(store_error_text(error)));
  // A null secret with no error is treated like a missing entry.
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // The bytes are copied out first because data points into value, which the next line releases.
  std::string password(data, length);
  secret_value_unref(value);
  // Bytes that are not valid UTF-8 are reported as an error and not returned as a password.
  if (!g_utf8_validate(password.data(), static_cast<gssize>(password.size()), nullptr)) {
    return fail(CoreError::io("Data is not UTF-8 encoded"));
  }
  return password;
}

Result<void> KeyringEntry::set_password(std::string_view password) const {
  const std::string text(password);
  // The item's label is the service and the account joined by a single space.
  const std::string label = service_ + " " + account_;
  GError* error = nullptr;
  // The secret is passed as a C string, so it ends at its first NUL byte. libsecret updates an
  // existing item with the same attributes in the default collection instead of adding a second
  // one.
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                             nullptr, &error, "service", service_.c_str(), "account",
                             account_.c_str(), nullptr);
  if (error != nullptr) return fail(CoreError::io(store_error_text(error)));
  return {};
}

Result<bool> KeyringEntry::delete_password() const {
  GError* error = nullptr;
  // Returns whether an item was removed. FALSE with no error means there was nothing to remove.
  const gboolean removed = secret_password_clear_sync(
      schema(), nullptr, &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
  if (error != nullptr) return fail(CoreError::io(store_error_text(error)));
  return removed != FALSE;
}

Result<std::optional<std::string>> keyring_get(KeyringEntry entry) {
  return entry.get_password();
}

Result<void> keyring_delete(KeyringEntry entry) {
  // The bool is dropped, so deleting an entry that does not exist still counts as success.
  auto deleted = entry.delete_password();
  if (!deleted) return fail(std::move(deleted.error()));
  return {};
}

Result<std::optional<std::string>> keyring_get_on_thread(KeyringEntry entry) {
  // The entry is moved into the closure, so the worker owns it for the call.
  return detail::on_keyring_thread<std::optional<std::string>>(
      [entry = std::move(entry)]() mutable { return keyring_get(std::move(entry)); });
}

Result<void> detail::set_on_keyring_thread(std::function<Result<KeyringEntry>()> open,
                                           std::string secret) {
  // The lambda captures open and secret by reference, so it must finish before on_keyring_thread
  // returns.
  return on_keyring_thread<void>([&]() -> Result<void> {
    // The entry is opened inside the worker, and any failure to open it is reported as a config
    // error prefixed with "machine key entry".
    auto entry = open();
    // Answering success here would lose the machine key silently at the next start.
    if (!entry) return fail(CoreError::config("machine key entry: " + entry.error().text()));
    return entry->set_password(secret);
  });
}

Result<void> keyring_set_on_thread(std::string secret) {
  return detail::set_on_keyring_thread(
      [] { return KeyringEntry::open(std::string(kMachineKeyAccount)); }, std::move(secret));
}

// Turns an exception caught from the keyring worker into text. A std::string or C string is used
// as it is, and a std::exception gives its what() text. A null pointer, a null C string or any
// other type gives the fixed fallback message.
std::string keyring_panic_text(std::exception_ptr payload) {
  if (!payload) return "keyring worker failed";
  try {
    std::rethrow_exception(payload);
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : "keyring worker failed";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
  }
  return "keyring worker failed";
}

}  // namespace tessaron::core
