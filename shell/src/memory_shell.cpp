/*
 * Stands in for a window shell without showing anything: windows are labelled records in a map,
 * and events, channel messages, dialogs and destroyed labels are appended to lists that the
 * readers copy out. One mutex guards all of this state. Handlers are copied under the lock and
 * called after it is released, so a handler may call back into the shell. Dialog answers are
 * scripted ahead of time and used in order, and every dialog's done callback waits in the posted
 * queue until run_posted is called. invoke routes a command and returns a PendingReply whose
 * shared state is filled by the responder.
 */
#include "tessaron/shell/memory_shell.hpp"

#include <algorithm>

#include "builtin_commands.hpp"

namespace tessaron::shell {

// Shared through a shared_ptr by the PendingReply and the responder, so the reply outlives
// whichever side finishes first. The mutable members let the const ready and wait take the lock.
struct MemoryShell::PendingReply::State {
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::optional<Reply> reply;
};

bool MemoryShell::PendingReply::ready() const {
  std::lock_guard lock(state_->mutex);
  return state_->reply.has_value();
}

// Blocks until the responder has run, and forever if it never does. The reply is copied out, so
// wait may be called again and return the same reply.
MemoryShell::Reply MemoryShell::PendingReply::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->reply.has_value(); });
  return *state_->reply;
}

void MemoryShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}

void MemoryShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(handler);
}

// Live windows are searched first, then destroyed ones. A destroyed window's last state stays
// readable until create_window reuses its label.
std::optional<MemoryShell::Window> MemoryShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) return it->second;
  if (auto it = gone_.find(label); it != gone_.end()) return it->second;
  return std::nullopt;
}

std::vector<MemoryShell::Event> MemoryShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<MemoryShell::ChannelMessage> MemoryShell::channel_messages() const {
  std::lock_guard lock(mutex_);
  return channel_messages_;
}

std::vector<MemoryShell::Dialog> MemoryShell::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<std::string> MemoryShell::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

// Each confirm_dialog takes the oldest queued answer. When none is queued, it answers false.
void MemoryShell::script_confirm(bool answer) {
  std::lock_guard lock(mutex_);
  confirm_answers_.push_back(answer);
}

void MemoryShell::script_folder(Json answer) {
  std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(answer));
}

// The handler is copied under the lock and the request is routed without it, so the handler may
// call back into the shell. If the handler responds at once, the returned reply is already ready.
MemoryShell::PendingReply MemoryShell::invoke(std::string_view window, std::string_view command,
                                              Json args) {
  PendingReply pending;
  pending.state_ = std::make_shared<PendingReply::State>();
  Responder responder([state = pending.state_](bool ok, Json value) {
    {
      std::lock_guard lock(state->mutex);
      state->reply = Reply{ok, std::move(value)};
    }
    // Notified after the lock is released, so a woken waiter does not block on it again.
    state->cv.notify_all();
  });
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = command_handler_;
  }
  detail::route_request(*this, handler,
                        CommandRequest{std::string(window), std::string(command), std::move(args),
                                       std::move(responder)});
  return pending;
}

// An unknown label is ignored without error. A known window gets the resize event first and then
// the Resized window event. The emit_to result is discarded because the window may be destroyed
// after the lock is dropped.
void MemoryShell::resize(std::string_view label, int width, int height) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second.settings.width = width;
    it->second.settings.height = height;
    handler = window_event_handler_;
  }
  (void)emit_to(label, "tessaron://resize", Json{{"width", width}, {"height", height}});
  if (handler) handler(std::string(label), WindowEvent{WindowEventKind::Resized, width, height});
}

// Takes one function at a time and runs it with the lock released. A function that posts another
// therefore has that one run in the same call: a confirm whose done posts one more gives a count
// of 2.
std::size_t MemoryShell::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++ran;
  }
}

std::vector<std::string> MemoryShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

bool MemoryShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

// Only a live label counts as a duplicate. Reusing the label of a destroyed window drops its gone
// record, and a visible window starts out focused.
Result<void> MemoryShell::create_window(const WindowSettings& settings) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(settings.label)) {
    return core::fail(
        core::CoreError::io("a window labelled " + settings.label + " already exists"));
  }
  Window w;
  w.settings = settings;
  w.visible = settings.visible;
  w.focused = settings.visible;
  windows_.insert_or_assign(settings.label, std::move(w));
  gone_.erase(settings.label);
  return {};
}

template <class F>
Result<void> MemoryShell::with_window(std::string_view label, F&& change) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return core::fail(detail::window_not_found(label));
  change(it->second);
  return {};
}

// The size check is done in size_t: 2 by 3 pixels needs exactly 24 bytes. A zero width or zero
// height is rejected even though its byte count would match an empty buffer.
Result<void> MemoryShell::set_icon(std::string_view label, const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return core::fail(core::CoreError::io("icon: pixel data does not match its size"));
  }
  return with_window(label, [&](Window& w) { w.icon = icon; });
}

Result<void> MemoryShell::set_title(std::string_view label, std::string_view title) {
  return with_window(label, [&](Window& w) { w.settings.title = std::string(title); });
}

Result<void> MemoryShell::show(std::string_view label) {
  return with_window(label, [](Window& w) { w.visible = true; });
}

// Focus is exclusive: every other window loses it, and the focused window is made visible. Its
// minimized flag is left as it is.
Result<void> MemoryShell::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return core::fail(detail::window_not_found(label));
  for (auto& [_, w] : windows_) w.focused = false;
  it->second.focused = true;
  it->second.visible = true;
  return {};
}

// A minimized window loses focus, but no other window gains it.
Result<void> MemoryShell::minimize(std::string_view label) {
  return with_window(label, [](Window& w) {
    w.minimized = true;
    w.focused = false;
  });
}

Result<void> MemoryShell::unminimize(std::string_view label) {
  return with_window(label, [](Window& w) { w.minimized = false; });
}

Result<void> MemoryShell::toggle_maximize(std::string_view label) {
  return with_window(label, [](Window& w) { w.maximized = !w.maximized; });
}

Result<bool> MemoryShell::is_maximized(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return core::fail(detail::window_not_found(label));
  return it->second.maximized;
}

Result<void> MemoryShell::start_dragging(std::string_view label) {
  return with_window(label, [](Window& w) { ++w.drags; });
}

// No close request stage is modelled, so a close destroys the window at once.
Result<void> MemoryShell::close(std::string_view label) {
  return destroy(label);
}

// The record moves to gone_ with visible and focused cleared, and the label is appended to
// destroyed_ on every destroy. The Destroyed event is sent only after the lock is released.
Result<void> MemoryShell::destroy(std::string_view label) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return core::fail(detail::window_not_found(label));
    it->second.visible = false;
    it->second.focused = false;
    gone_.insert_or_assign(it->first, std::move(it->second));
    destroyed_.emplace_back(label);
    windows_.erase(it);
    handler = window_event_handler_;
  }
  if (handler) handler(std::string(label), WindowEvent{WindowEventKind::Destroyed, 0, 0});
  return {};
}

// Broadcasts carry no label and always succeed, while emit_to requires a live window.
Result<void> MemoryShell::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{std::nullopt, std::string(event), payload});
  return {};
}

Result<void> MemoryShell::emit_to(std::string_view label, std::string_view event,
                                  const Json& payload) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return core::fail(detail::window_not_found(label));
  events_.push_back(Event{std::string(label), std::string(event), payload});
  return {};
}

Result<void> MemoryShell::send_channel(const ChannelRef& channel, const Json& message) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(channel.window))
    return core::fail(detail::window_not_found(channel.window));
  channel_messages_.push_back(ChannelMessage{channel, message});
  return {};
}

// The dialog is recorded at once, but done runs only when run_posted is called.
void MemoryShell::message_dialog(std::string_view label, std::string_view text,
                                 std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(Dialog{DialogKind::Message, std::string(label), std::string(text), {}});
  }
  post(std::move(done));
}

void MemoryShell::confirm_dialog(std::string_view label, std::string_view text,
                                 std::function<void(bool)> done) {
  bool answer = false;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(Dialog{DialogKind::Confirm, std::string(label), std::string(text), {}});
    if (!confirm_answers_.empty()) {
      answer = confirm_answers_.front();
      confirm_answers_.pop_front();
    }
  }
  post([done = std::move(done), answer] { done(answer); });
}

// When no folder answer has been scripted, done receives a null Json.
void MemoryShell::pick_folder(std::string_view label, const FolderPickerOptions& options,
                              std::function<void(Json)> done) {
  Json answer = nullptr;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(Dialog{DialogKind::FolderPicker, std::string(label), {}, options});
    if (!folder_answers_.empty()) {
      answer = std::move(folder_answers_.front());
      folder_answers_.pop_front();
    }
  }
  post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void MemoryShell::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

}  // namespace tessaron::shell
