// The page-to-program half of the bridge: one script message handler with replies per web
// view. A message is a command request; its answer goes back as the reply, on the UI thread.
#include <memory>
#include <vector>

#include "gtk/gtk_impl.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::shell::gtk {
namespace log = core::log;
namespace {

// A hold on a web view that does not keep it alive: the answer of a command may come after its
// window has gone.
class WeakView {
 public:
  explicit WeakView(WebKitWebView* view) { g_weak_ref_init(&ref_, view); }
  ~WeakView() { g_weak_ref_clear(&ref_); }
  WeakView(const WeakView&) = delete;
  WeakView& operator=(const WeakView&) = delete;

  // The view with a reference the caller drops, or nullptr once it is gone.
  WebKitWebView* get() { return static_cast<WebKitWebView*>(g_weak_ref_get(&ref_)); }

 private:
  GWeakRef ref_;
};

// The progress channels a request carries: its arguments whose value is "__CHANNEL__:<id>".
std::vector<std::uint64_t> channel_ids(const Json& args) {
  std::vector<std::uint64_t> ids;
  if (!args.is_object()) return ids;
  for (const auto& value : args) {
    if (!value.is_string()) continue;
    if (auto id = parse_channel_id(value.get_ref<const std::string&>())) ids.push_back(*id);
  }
  return ids;
}

// Sends the reply's text, which the bridge reads as {"ok", "value"}.
void send_reply_text(WebKitScriptMessageReply* reply, JSCContext* context,
                     const std::string& text) {
  JSCValue* js = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, js);
  g_object_unref(js);
}

// Sends {"ok", "value"} as the reply's text; the bridge turns it into resolve or reject.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const Json& value) {
  send_reply_text(reply, context, js_literal(Json{{"ok", ok}, {"value", value}}));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  JSCContext* context = jsc_value_get_context(value);

  // Only our own page, in the main frame of this window, reaches the commands: the bridge is
  // injected into the top frame alone, no other origin can be navigated to, and the document
  // must be ours at the time of the message.
  const char* uri = webkit_web_view_get_uri(entry->view);
  if (uri == nullptr || !is_own_uri(uri)) {
    log::warn(kLogTarget, "command request refused: not from the launcher page",
              log::display("label", entry->label));
    send_reply(reply, context, false, "request refused: not from the launcher page");
    return TRUE;
  }

  Json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = Json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    send_reply(reply, context, false, "malformed command request");
    return TRUE;
  }
  Json args = message.contains("args") ? message["args"] : Json::object();

  // Once the command has answered its channels hear nothing more: the page drops them. The
  // release is run after the reply, behind every message the command sent on them.
  std::vector<std::uint64_t> channels = channel_ids(args);
  std::shared_ptr<WeakView> view =
      channels.empty() ? nullptr : std::make_shared<WeakView>(entry->view);
  const std::uint64_t page = *entry->page;

  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  // Exactly one of the two sinks runs, once; after the reply, the command's channels are
  // released.
  // A page loaded again since has channels of its own under the same numbers.
  auto after_reply = [channels = std::move(channels), view, page, shown = entry->page] {
    if (!view || *shown != page) return;
    if (WebKitWebView* live = view->get()) {
      evaluate_in(live, release_channels_script(channels));
      g_object_unref(live);
    }
  };
  Responder responder(
      [reply, context, after_reply](bool ok, Json answer) {
        post_to_main([reply, context, ok, answer = std::move(answer), after_reply] {
          send_reply(reply, context, ok, answer);
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
          after_reply();
        });
      },
      [reply, context, after_reply](std::string value_json) {
        // The same {"ok", "value"} text, around a value written already.
        std::string text = "{\"ok\":true,\"value\":";
        text.reserve(text.size() + value_json.size() + 1);
        text += value_json;
        text += '}';
        value_json = {};
        post_to_main([reply, context, text = std::move(text), after_reply] {
          send_reply_text(reply, context, text);
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
          after_reply();
        });
      });
  entry->shell->handle_request(
      entry, CommandRequest{entry->label, message["cmd"].get<std::string>(), std::move(args),
                            std::move(responder), page});
  return TRUE;
}

}  // namespace

void install_bridge(WindowEntry& entry, WebKitUserContentManager* manager) {
  const std::string script = bridge_script(entry.label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &entry);
}

}  // namespace tessaron::shell::gtk
