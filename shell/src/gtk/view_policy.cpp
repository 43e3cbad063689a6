// What a web view may do beyond showing our page: it never leaves our origin, never opens a
// window of its own, shows alert and confirm as GTK dialogs, and closes its window when the
// page (or an automation session) asks.
#include <cctype>

#include "gtk/gtk_impl.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::shell::gtk {
namespace log = core::log;
namespace {

bool is_web_link(std::string_view uri) {
  auto starts = [&](std::string_view prefix) {
    if (uri.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(uri[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

// Refuses what leaves our origin: logs it, and hands web links to the app's handler.
void refuse(WindowEntry& entry, const std::string& uri, bool new_window) {
  log::info(kLogTarget, new_window ? "new window refused" : "navigation refused",
            log::display("label", entry.label), log::text("url", uri));
  const auto& external = entry.shell->options.external_link_handler;
  if (external && is_web_link(uri)) external(uri);
}

std::string request_uri(WebKitNavigationAction* action) {
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return raw == nullptr ? "" : raw;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  const std::string uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && is_own_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  refuse(*static_cast<WindowEntry*>(data), uri, new_window);
  return TRUE;
}

// window.open() asks for a view here without a policy decision first; there is never one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  refuse(*static_cast<WindowEntry*>(data), request_uri(action), true);
  return nullptr;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const std::string text = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    webkit_script_dialog_ref(dialog);
    entry->shell->self->message_dialog(entry->label, text, [dialog] {
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
    return TRUE;
  }
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_ref(dialog);
    entry->shell->self->confirm_dialog(entry->label, text, [dialog](bool ok) {
      webkit_script_dialog_confirm_set_confirmed(dialog, ok ? TRUE : FALSE);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void connect_view_policy(WindowEntry& entry) {
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  g_signal_connect(entry.view, "create", G_CALLBACK(on_create), &entry);
  g_signal_connect(entry.view, "script-dialog", G_CALLBACK(on_script_dialog), &entry);
  g_signal_connect(entry.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                     gtk_widget_destroy(static_cast<WindowEntry*>(d)->window);
                   }),
                   &entry);
}

}  // namespace tessaron::shell::gtk
