// Events to the pages, and the launcher's log of those a page could not take.
#include <bit>
#include <memory>
#include <vector>

#include "gtk/gtk_impl.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::shell {
namespace log = core::log;
namespace {

// The bridge's answer for a text that is not JSON; otherwise it answers how many listeners
// threw.
constexpr int kUnreadable = -1;

// One delivery under way. Its window may close before the page answers, so the answer reads
// only these copies, never the window's entry.
struct PendingEvent {
  std::shared_ptr<gtk::EventFailures> failures;
  std::string label;
  std::string event;
};

// The first failure of a kind is logged, then the 2nd, 4th, 8th, …, each with the count so far:
// a page that throws on every game:log batch (one every 60 ms under a flood) writes some twenty
// lines in a day instead of a line a batch, and the count still tells how often it failed.
void count_failure(const PendingEvent& pending, std::string_view reason, int listeners) {
  std::string key = pending.label;
  key += '\n';
  key += pending.event;
  key += '\n';
  key += reason;
  const std::uint64_t failures = ++pending.failures->counts[std::move(key)];
  if (!std::has_single_bit(failures) || !log::enabled(log::Level::Warn, gtk::kLogTarget)) return;
  // Never the payload: a game line may hold anything the game printed.
  std::vector<log::Field> fields{log::display("label", pending.label),
                                 log::display("event", pending.event),
                                 log::display("reason", reason)};
  if (listeners > 0) fields.push_back(log::num("listeners", listeners));
  fields.push_back(log::num("failures", failures));
  log::emit(log::Level::Warn, gtk::kLogTarget, "event delivery failed in the page", fields);
}

void event_answered(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PendingEvent> pending(static_cast<PendingEvent*>(data));
  // The task holds the view until this runs.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value != nullptr) {
    const int answer = jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
    g_object_unref(value);
    if (answer == kUnreadable) {
      count_failure(*pending, "not JSON", 0);
    } else if (answer > 0) {
      count_failure(*pending, "listener threw", answer);
    }
    return;
  }
  // The bridge catches what the page throws, so this is a fault of its own; its text may quote
  // the payload and is left out. Any other error came as the view went (the engine then answers
  // with a result it cannot read): nobody is left to hear the event.
  if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED)) {
    count_failure(*pending, "bridge threw", 0);
  }
  g_clear_error(&error);
}

}  // namespace

void GtkShell::Impl::deliver_event(gtk::WindowEntry* entry, const std::string& event,
                                   const std::string& text) {
  if (!entry->page_live) return;  // no page to hear it until the window's page is back
  const char* uri = webkit_web_view_get_uri(entry->view);
  if (uri == nullptr || !gtk::is_own_uri(uri)) return;
  // The payload's JSON text goes in as an argument, one string that the engine takes without
  // reading it as script, and the bridge parses it. As a literal in a script, every string of
  // it would be compiled and kept as an identifier: a batch of 50,000 game lines held the page
  // up for a second that way, and still for some 60 ms as one string literal.
  constexpr std::string_view kBody =
      "return window.__TESSARON__?window.__TESSARON__.__eventText(event,text):0;";
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(
      entry->view, kBody.data(), static_cast<gssize>(kBody.size()), arguments, nullptr, nullptr,
      nullptr, event_answered, new PendingEvent{event_failures, entry->label, event});
  g_variant_unref(arguments);
}

}  // namespace tessaron::shell
