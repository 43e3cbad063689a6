// Inside the GTK shell: the state that the window, scheme, bridge and dialog sources share.
// Everything here is touched on the UI thread only, except `labels` (under its mutex) and
// `stopped`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>

#include "tessaron/shell/gtk_shell.hpp"
#include "ui_handoff.hpp"

namespace tessaron::shell::gtk {

inline constexpr std::string_view kLogTarget = "tessaron_shell";
inline constexpr const char* kMessageHandler = "tessaron";

struct WindowEntry {
  GtkShell::Impl* shell = nullptr;
  std::string label;
  // Which window this is: a number of the shell's, new for every window made, so that what was
  // posted for one window (its reload, its message) never reaches another opened under its label.
  std::uint64_t serial = 0;
  WindowSettings settings;
  std::string start_uri;  // the page the window loads, at its start and after its process ended
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int last_width = -1;
  int last_height = -1;
  // Which page the window shows: a number of the shell's (`GtkShell::Impl::next_page`), new as
  // a page is committed and as its process ends, so nothing meant for one page (a channel's
  // message, the release of its channels) reaches the next, nor the page of a window opened
  // again under the same label. Shared with the answers still under way, which may outlive
  // the entry.
  std::shared_ptr<std::uint64_t> page = std::make_shared<std::uint64_t>(0);
  bool page_live = false;  // from its commit until its process ends
  std::deque<std::chrono::steady_clock::time_point> page_ends;  // within the options' window
  bool given_up = false;  // the page kept ending: the window is not loaded again
};

// The events that a page could not take, counted by window, event and reason for the
// launcher's log. Shared with the deliveries still under way, which may answer after their
// window, or the shell, has gone.
struct EventFailures {
  std::map<std::string, std::uint64_t, std::less<>> counts;
};

// Queues `fn` to run on the UI thread's main context.
void post_to_main(std::function<void()> fn);

inline bool is_own_uri(std::string_view uri) {
  return is_page_uri(uri);
}

// The JavaScript call that hands one event or channel message to the bridge of a page.
std::string channel_script(std::uint64_t id, const Json& message);
// Drops the page's channels with these ids; sent once their command has answered.
std::string release_channels_script(std::span<const std::uint64_t> ids);
// Runs `script` in the view's page when that page is ours (our scheme, main frame).
void evaluate_in(WebKitWebView* view, const std::string& script);
// The bridge module, for the window labelled `label`.
std::string bridge_script(std::string_view label);

// JSON text safe to splice into a script: ASCII only, invalid UTF-8 replaced.
std::string js_literal(const Json& value);

// Serves one request of our scheme from the page's files, with the policy header.
void serve_scheme_request(WebKitURISchemeRequest* request, const PageFileLookup& files,
                          const std::string& csp);

// Connects the bridge (script message handler with reply) and the bridge script to a new
// web view's content manager.
void install_bridge(WindowEntry& entry, WebKitUserContentManager* manager);

// decide-policy, create, script-dialog and close of a web view.
void connect_view_policy(WindowEntry& entry);

// The page's life in a web view: its commits, and the end of its process with the reload or,
// when it keeps ending, the window given up.
void connect_page_process(WindowEntry& entry);

// A message dialog over `parent` (none when null) that calls `done` once with whether OK was
// pressed, also when it goes with its parent (then as if cancelled).
void show_message(GtkWindow* parent, const std::string& text, bool confirm,
                  std::function<void(bool)> done);

// Whether a message meant for `page` of this window may still reach it.
inline bool shows_page(const WindowEntry& entry, std::uint64_t page) {
  return entry.page_live && *entry.page == page;
}

}  // namespace tessaron::shell::gtk

namespace tessaron::shell {

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  ShellOptions options;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread::id ui_thread;
  std::atomic<bool> stopped{false};
  UiHandoff handoff;
  bool shutting_down = false;
  std::uint64_t next_page = 0;    // the last page number given out
  std::uint64_t next_window = 0;  // the last window serial given out
  // Set once a page has crashed: every page from then on, in this run, is painted without the
  // GPU, whose driver may be what took the page down.
  bool paint_without_gpu = false;
  std::map<std::string, std::unique_ptr<gtk::WindowEntry>, std::less<>> windows;
  mutable std::mutex labels_mutex;
  std::set<std::string, std::less<>> labels;
  std::shared_ptr<gtk::EventFailures> event_failures = std::make_shared<gtk::EventFailures>();

  gtk::WindowEntry* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  // The window labelled `label` if it is still the one numbered `serial`.
  gtk::WindowEntry* find(std::string_view label, std::uint64_t serial) {
    gtk::WindowEntry* entry = find(label);
    return entry != nullptr && entry->serial == serial ? entry : nullptr;
  }
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }

  // Runs `fn` on the UI thread and waits for its result (at once when already there); fails
  // once the shell has closed.
  template <class F>
  auto on_ui(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_ui_thread()) return fn();
    std::optional<R> answer = handoff.call(gtk::post_to_main, std::move(fn));
    if (!answer) return core::fail(core::CoreError::io("the shell has stopped"));
    return std::move(*answer);
  }
  // Called on the UI thread once the loop has stopped: no thread waits on it any more.
  void close() {
    stopped = true;
    handoff.close();
  }

  void window_destroyed(gtk::WindowEntry* entry);
  void view_resized(gtk::WindowEntry* entry, int width, int height);
  void handle_request(gtk::WindowEntry* entry, CommandRequest request);
  void evaluate(gtk::WindowEntry* entry, const std::string& script);
  void deliver_event(gtk::WindowEntry* entry, const std::string& event, const std::string& text);
};

}  // namespace tessaron::shell
