// The real shell: one GTK window with a WebKitGTK web view per label, the page served over our
// own secure scheme from the files the application hands it, and the bridge that carries
// commands, events and channel messages between the page and the program. GTK runs on the
// thread that created the shell; every AppHandle member may be called from any thread and is
// carried over to it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/shell/app_handle.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace tessaron::shell {

// Pages live at "tessaron://app/<path>".
inline constexpr std::string_view kScheme = "tessaron";
inline constexpr std::string_view kPageOrigin = "tessaron://app";

// Whether a URI is a document of our own page: the origin itself or a path under it.
bool is_page_uri(std::string_view uri);

// The web engine's helper processes that this program started and that still run (their pids),
// those whose name begins with `name_prefix`: the page processes are "WebKitWebProces".
std::vector<int> running_engine_processes(std::string_view name_prefix = "WebKit");

// One file of the page as the scheme answers it.
struct PageFile {
  std::string mime_type;
  std::string body;  // the bytes the page receives
};
// The file that answers a request path of our scheme ("/" for the root): none when there is
// none, an error when it cannot be produced. Which file answers which path is the page's rule.
using PageFileLookup = std::function<Result<std::optional<PageFile>>(std::string_view path)>;

struct ShellOptions {
  PageFileLookup page_files;
  // Sent as the Content-Security-Policy header with every answer of the scheme.
  std::string content_security_policy;
  // Where the web view keeps local storage and its caches; empty: nothing is kept.
  std::filesystem::path data_dir;
  CommandHandler command_handler;
  WindowEventHandler window_event_handler;
  // Receives the http/https links that the page tried to follow or open in a new window;
  // they are never opened inside the web view.
  std::function<void(const std::string& url)> external_link_handler;
  // When a window's page process ends (a crash, the system's or the engine's memory limit), the
  // window logs it and loads its page again; once it has ended `page_end_limit` times within
  // `page_end_window`, the window is given up: a message with `page_lost_text(label)` is shown,
  // and closing it closes the window as its own close button does.
  std::function<std::string(std::string_view label)> page_lost_text;
  int page_end_limit = 3;
  std::chrono::steady_clock::duration page_end_window = std::chrono::minutes(1);
  // Lets WebKitWebDriver drive the windows; only for end-to-end tests. Developer tools stay
  // off either way.
  bool automation = false;
  std::string application_name = "tessaron";
  int version_major = 0;
  int version_minor = 0;
  int version_micro = 0;
};

class GtkShell final : public AppHandle {
 public:
  // Initialises GTK on the calling thread, which becomes the UI thread. Fails without a display.
  [[nodiscard]] static Result<std::unique_ptr<GtkShell>> create(ShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop until the last window is gone or quit() is called. UI thread only.
  void run();
  // Ends run(); from any thread.
  void quit();

  // The web view of a window, for tests that look into the page; null when there is none.
  WebKitWebView* web_view(std::string_view label) const;

  std::vector<std::string> window_labels() const override;
  bool has_window(std::string_view label) const override;
  Result<void> create_window(const WindowSettings& settings) override;
  Result<void> set_icon(std::string_view label, const Icon& icon) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<void> show(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> toggle_maximize(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;
  Result<void> start_dragging(std::string_view label) override;
  Result<void> close(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;
  Result<void> emit(std::string_view event, const Json& payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event,
                       const Json& payload) override;
  Result<void> emit_json_to(std::string_view label, std::string_view event,
                            std::string payload_json) override;
  Result<void> send_channel(const ChannelRef& channel, const Json& message) override;
  void message_dialog(std::string_view label, std::string_view text,
                      std::function<void()> done) override;
  void confirm_dialog(std::string_view label, std::string_view text,
                      std::function<void(bool)> done) override;
  void pick_folder(std::string_view label, const FolderPickerOptions& options,
                   std::function<void(Json)> done) override;
  void post(std::function<void()> fn) override;

  struct Impl;

 private:
  // Runs `fn` at once on the UI thread, or posts it there from any other thread.
  void run_on_ui_thread(std::function<void()> fn);
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaron::shell
