// An AppHandle without a display, for tests: it keeps its windows with their settings and
// state, records every event, channel message and dialog, answers dialogs from a script, and
// lets a test invoke commands as the page would. The test thread plays the UI thread: posted
// work waits until run_posted().
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "tessaron/shell/app_handle.hpp"

namespace tessaron::shell {

class MemoryShell final : public AppHandle {
 public:
  struct Window {
    WindowSettings settings;  // as created; `title` follows set_title
    std::optional<Icon> icon;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    int drags = 0;  // start_dragging calls
  };

  struct Event {
    std::optional<std::string> target;  // none: to every window
    std::string name;
    Json payload;
  };

  struct ChannelMessage {
    ChannelRef channel;
    Json message;
  };

  enum class DialogKind : std::uint8_t { Message, Confirm, FolderPicker };
  struct Dialog {
    DialogKind kind = DialogKind::Message;
    std::string window;
    std::string text;             // Message, Confirm
    FolderPickerOptions options;  // FolderPicker
  };

  // What a page's call ended with.
  struct Reply {
    bool ok = false;
    Json value;
  };

  // A call in flight; wait() blocks until some thread answers it.
  class PendingReply {
   public:
    bool ready() const;
    Reply wait() const;

   private:
    friend class MemoryShell;
    struct State;
    std::shared_ptr<State> state_;
  };

  MemoryShell() = default;

  void set_command_handler(CommandHandler handler);
  void set_window_event_handler(WindowEventHandler handler);
  // Also kept across destroy so that tests can look at how a window was made; nullopt if never.
  std::optional<Window> window(std::string_view label) const;
  std::vector<Event> events() const;
  std::vector<ChannelMessage> channel_messages() const;
  std::vector<Dialog> dialogs() const;
  // Labels in the order their windows were destroyed.
  std::vector<std::string> destroyed() const;

  // Answers for the next confirm dialogs and folder pickers, in order; without one a confirm
  // answers false and a picker null (as when the player cancels).
  void script_confirm(bool answer);
  void script_folder(Json answer);

  // Makes `window` ask `command` with `args` as its page would ("shell:" names included).
  PendingReply invoke(std::string_view window, std::string_view command,
                      Json args = Json::object());
  // As the player resizing a window.
  void resize(std::string_view label, int width, int height);
  // Runs the posted work (and what it posts in turn); returns how many functions ran.
  std::size_t run_posted();

  // AppHandle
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
  Result<void> send_channel(const ChannelRef& channel, const Json& message) override;
  void message_dialog(std::string_view label, std::string_view text,
                      std::function<void()> done) override;
  void confirm_dialog(std::string_view label, std::string_view text,
                      std::function<void(bool)> done) override;
  void pick_folder(std::string_view label, const FolderPickerOptions& options,
                   std::function<void(Json)> done) override;
  void post(std::function<void()> fn) override;

 private:
  // Runs `change` on the live window `label` under the lock.
  template <class F>
  Result<void> with_window(std::string_view label, F&& change);

  mutable std::mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, Window, std::less<>> gone_;
  std::vector<std::string> destroyed_;
  std::vector<Event> events_;
  std::vector<ChannelMessage> channel_messages_;
  std::vector<Dialog> dialogs_;
  std::deque<bool> confirm_answers_;
  std::deque<Json> folder_answers_;
  std::deque<std::function<void()>> posted_;
  CommandHandler command_handler_;
  WindowEventHandler window_event_handler_;
};

}  // namespace tessaron::shell
