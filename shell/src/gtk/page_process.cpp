// A window whose page process ends (a graphics driver's fault, the system's out-of-memory
// killer, the engine's own memory limit) would otherwise stay blank for good: the main window
// has no frame of its own to close it by. The window logs the end and loads its page again,
// which starts as at a launch and finds the launcher's state as it is; a page that keeps ending
// is given up with a message instead of being loaded round and round.
#include "gtk/gtk_impl.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::shell {
namespace log = core::log;

namespace gtk {
namespace {

std::string_view reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended on request";
  }
  return "unknown";
}

// The page crashed, perhaps in the graphics driver (a standing fault of some drivers): its
// reload, and every window made later in this run, paints on the CPU, so that such a machine
// still shows the launcher. A later start tries the GPU again.
void paint_without_gpu(GtkShell::Impl& impl, WindowEntry& entry) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(entry.view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (impl.paint_without_gpu) return;
  impl.paint_without_gpu = true;
  log::warn(kLogTarget, "the window's page crashed; pages are painted without the GPU from now on",
            log::display("label", entry.label));
}

void give_up(GtkShell::Impl& impl, WindowEntry& entry) {
  entry.given_up = true;
  log::error(kLogTarget, "the window's page keeps ending; it is not loaded again",
             log::display("label", entry.label),
             log::num("ends", static_cast<std::uint64_t>(entry.page_ends.size())));
  std::string text = impl.options.page_lost_text
                         ? impl.options.page_lost_text(entry.label)
                         : "The window " + entry.label + " cannot show its page.";
  // Out of the signal's own call. The window may be closed before the post runs, and another
  // opened under its label: the message belongs to this window alone, and to a shell that has
  // not stopped, or it would stand without a parent over the shell's end.
  post_to_main([&impl, label = entry.label, serial = entry.serial, text = std::move(text)] {
    WindowEntry* window = impl.find(label, serial);
    if (window == nullptr || impl.stopped) return;
    show_message(GTK_WINDOW(window->window), text, false, [&impl, label, serial](bool) {
      // Closed as its own close button does; not when it went with its window.
      if (impl.stopped) return;
      if (WindowEntry* still = impl.find(label, serial)) {
        gtk_window_close(GTK_WINDOW(still->window));
      }
    });
  });
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& entry = *static_cast<WindowEntry*>(data);
  GtkShell::Impl& impl = *entry.shell;
  *entry.page = ++impl.next_page;
  entry.page_live = false;
  if (impl.shutting_down || impl.stopped || entry.given_up) return;

  const auto now = std::chrono::steady_clock::now();
  entry.page_ends.push_back(now);
  while (!entry.page_ends.empty() && now - entry.page_ends.front() > impl.options.page_end_window) {
    entry.page_ends.pop_front();
  }
  log::error(kLogTarget, "the window's page process ended", log::display("label", entry.label),
             log::display("reason", reason_text(reason)));
  // An end on request or at the memory limit says nothing of the painting.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) paint_without_gpu(impl, entry);
  if (entry.page_ends.size() >=
      static_cast<std::size_t>(std::max(impl.options.page_end_limit, 1))) {
    give_up(impl, entry);
    return;
  }
  // Out of the signal's own call, for this window only: it may go before the post runs, and
  // another opened under its label has loaded its own page already.
  post_to_main([&impl, label = entry.label, serial = entry.serial] {
    WindowEntry* current = impl.find(label, serial);
    if (current == nullptr || current->given_up || impl.stopped) return;
    webkit_web_view_load_uri(current->view, current->start_uri.c_str());
  });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& entry = *static_cast<WindowEntry*>(data);
  *entry.page = ++entry.shell->next_page;
  const char* uri = webkit_web_view_get_uri(view);
  entry.page_live = uri != nullptr && is_own_uri(uri);
}

}  // namespace

void connect_page_process(WindowEntry& entry) {
  g_signal_connect(entry.view, "web-process-terminated", G_CALLBACK(on_terminated), &entry);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);
}

}  // namespace gtk

}  // namespace tessaron::shell
