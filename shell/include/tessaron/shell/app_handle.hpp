// The one interface through which the application reaches its windows and their pages:
// windows by label, events and progress channels towards the page, dialogs, and posting work
// to the UI thread. Commands in app/ only ever see this; the GTK shell and the in-memory shell
// (for tests) implement it. Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/base/error.hpp"

namespace tessaron::shell {

// Key order is kept: answers such as the general settings go to the page in their own order.
using Json = nlohmann::ordered_json;
using core::Result;

// How a window is made. Sizes are the page's (inner) size in pixels.
struct WindowSettings {
  std::string label;
  std::string url = "index.html";  // a path of the asset table, relative to the page's root
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;  // false: no system frame, the page draws its own title bar
  bool visible = true;      // false: hidden until show()
  bool centered = false;
  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

// An image as straight RGBA bytes, row by row, width * height * 4 bytes.
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Icon&, const Icon&) = default;
};

enum class WindowEventKind : std::uint8_t { Resized, Destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Resized;
  int width = 0;  // Resized: the new inner size
  int height = 0;
};

// The folder picker's options, as the page passes them ({directory, multiple, defaultPath}).
struct FolderPickerOptions {
  bool directory = true;
  bool multiple = false;
  std::optional<std::string> default_path;
};

// Answers one request of the page exactly once, from any thread; later answers are ignored.
// When the last copy goes away unanswered, the page's call is rejected.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  // Takes a success answer that is JSON text already (see resolve_json).
  using TextSink = std::function<void(std::string json_text)>;
  explicit Responder(Sink sink, TextSink text_sink = {});
  void resolve(Json value) const;
  // Resolves with a value already written as JSON text, in the form the shell writes values
  // itself (non-ASCII characters escaped), so that a large answer is not built twice. Without a
  // text sink the text is read back and resolved as a value.
  void resolve_json(std::string json_text) const;
  void reject(Json value) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One command request from a page: the window it came from, the name, the argument object, and
// which of the window's pages asked (a window's page is loaded again when its process ends).
struct CommandRequest {
  std::string window;
  std::string command;
  Json args;
  Responder responder;
  std::uint64_t page = 0;
};

// Installed by the application: receives every request whose name is not one of the shell's
// own (those begin with "shell:"). Runs on the UI thread; may answer later from any thread.
using CommandHandler = std::function<void(CommandRequest)>;
using WindowEventHandler = std::function<void(const std::string& label, const WindowEvent&)>;

// A progress channel of one page: the page's channel object sends itself as
// "__CHANNEL__:<id>"; messages go back to the window that made the request, and only while the
// page that made it is shown there (a page loaded again numbers its channels from 1 again).
struct ChannelRef {
  std::string window;
  std::uint64_t id = 0;
  std::uint64_t page = 0;  // the request's `page`
  friend bool operator==(const ChannelRef&, const ChannelRef&) = default;
};
// The id of a "__CHANNEL__:<id>" text (decimal digits only), or none.
std::optional<std::uint64_t> parse_channel_id(std::string_view text);

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Labels of the windows that exist now, in no particular order.
  virtual std::vector<std::string> window_labels() const = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Fails when the label is taken.
  [[nodiscard]] virtual Result<void> create_window(const WindowSettings& settings) = 0;

  // Window operations; each fails with "window <label> not found" for an unknown label.
  [[nodiscard]] virtual Result<void> set_icon(std::string_view label, const Icon& icon) = 0;
  [[nodiscard]] virtual Result<void> set_title(std::string_view label, std::string_view title) = 0;
  [[nodiscard]] virtual Result<void> show(std::string_view label) = 0;
  [[nodiscard]] virtual Result<void> focus(std::string_view label) = 0;
  [[nodiscard]] virtual Result<void> minimize(std::string_view label) = 0;
  [[nodiscard]] virtual Result<void> unminimize(std::string_view label) = 0;
  [[nodiscard]] virtual Result<void> toggle_maximize(std::string_view label) = 0;
  [[nodiscard]] virtual Result<bool> is_maximized(std::string_view label) = 0;
  // Moves the window with the pointer (the page's title bar, while the button is held).
  [[nodiscard]] virtual Result<void> start_dragging(std::string_view label) = 0;
  // As the player's close button: the window goes and the Destroyed event follows.
  [[nodiscard]] virtual Result<void> close(std::string_view label) = 0;
  [[nodiscard]] virtual Result<void> destroy(std::string_view label) = 0;

  // Events to the pages: to every window, or to the one window labelled `label`.
  [[nodiscard]] virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
  [[nodiscard]] virtual Result<void> emit_to(std::string_view label, std::string_view event,
                                             const Json& payload) = 0;
  // The same with the payload already written as JSON text, in the form the shell writes values
  // itself (non-ASCII characters escaped). A shell that cannot take the text as it is reads it
  // back and sends the value.
  [[nodiscard]] virtual Result<void> emit_json_to(std::string_view label, std::string_view event,
                                                  std::string payload_json) {
    Json payload = Json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) return core::fail(core::CoreError::io("malformed event payload"));
    return emit_to(label, event, payload);
  }
  // One message on a page's progress channel.
  [[nodiscard]] virtual Result<void> send_channel(const ChannelRef& channel,
                                                  const Json& message) = 0;

  // Dialogs, modal to the window `label` (or free when it is empty). The answer comes on the UI
  // thread: message once closed, confirm with true for OK, the picker with null (cancelled), a
  // path text, or an array of path texts when `multiple`.
  virtual void message_dialog(std::string_view label, std::string_view text,
                              std::function<void()> done) = 0;
  virtual void confirm_dialog(std::string_view label, std::string_view text,
                              std::function<void(bool)> done) = 0;
  virtual void pick_folder(std::string_view label, const FolderPickerOptions& options,
                           std::function<void(Json)> done) = 0;

  // Runs `fn` on the UI thread, after the current work there.
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace tessaron::shell
