// The GTK shell's life and its window operations.
#include <gdk/gdk.h>

#include <chrono>
#include <thread>

#include "builtin_commands.hpp"
#include "gtk/gtk_impl.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::shell {
namespace log = core::log;
using gtk::WindowEntry;

namespace gtk {

// Boxes `fn` on the heap for an idle source at default priority on the default main context. The
// source runs once (G_SOURCE_REMOVE), and the destroy notify then deletes the box.
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace gtk

// Accepts the origin alone or the origin followed by '/'. For an origin O, O + "/index.html"
// passes, while O + "x/..." fails even though it starts with O, because a longer host sharing the
// prefix is a different origin.
bool is_page_uri(std::string_view uri) {
  return uri == kPageOrigin || (uri.starts_with(kPageOrigin) && uri.size() > kPageOrigin.size() &&
                                uri[kPageOrigin.size()] == '/');
}

namespace {

// How long the shell's end waits for the engine's processes to end after the context has gone.
constexpr auto kEngineEndLimit = std::chrono::seconds(10);

// Gives the automation session the application name and version from the options. The session's
// create-web-view signal is answered with the window labelled main; otherwise it gets the first
// window in label order, or null when there are none.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->options.application_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(impl->options.version_major),
                                      static_cast<guint64>(impl->options.version_minor),
                                      static_cast<guint64>(impl->options.version_micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto* shell = static_cast<GtkShell::Impl*>(d);
                     if (auto* main = shell->find("main")) return main->view;
                     return shell->windows.empty() ? nullptr : shell->windows.begin()->second->view;
                   }),
                   impl);
  log::info(gtk::kLogTarget, "automation session started");
}

// Accepts 1 to 4096 pixels per side and exactly width*height*4 RGBA bytes, so 32x32 needs 4096
// bytes. The product is taken in size_t.
Result<void> check_icon(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return core::fail(core::CoreError::io("icon: pixel data does not match its size"));
  }
  return {};
}

}  // namespace

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
}

// `ui_thread` is recorded here, so the shell's UI thread is whichever thread calls create.
// `gtk_init_check` fails when no display can be opened.
Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellOptions options) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return core::fail(core::CoreError::io("cannot open a display for the launcher window"));
  }
  auto impl = std::make_unique<Impl>();
  impl->ui_thread = std::this_thread::get_id();
  impl->options = std::move(options);

  WebKitWebsiteDataManager* data = nullptr;
  // With no data directory, the engine's storage is ephemeral and nothing survives the run.
  // Otherwise data and cache go to the `data` and `cache` subdirectories.
  if (impl->options.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string base = (impl->options.data_dir / "data").string();
    const std::string cache = (impl->options.data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  impl->context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  const std::string scheme(kScheme);
  // Registers the page scheme with the engine as secure and CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The handler receives `impl` with no destroy notify. The destructor unrefs the context while
  // `impl` is still alive.
  webkit_web_context_register_uri_scheme(
      impl->context, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer d) {
        auto* shell = static_cast<Impl*>(d);
        gtk::serve_scheme_request(request, shell->options.page_files,
                                  shell->options.content_security_policy);
      },
      impl.get(), nullptr);

  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started),
                     impl.get());
  }
  impl->loop = g_main_loop_new(nullptr, FALSE);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

// `close` comes first, so later posts from other threads are dropped and waiting `on_ui` callers
// fail. With `shutting_down` set, `window_destroyed` neither reports nor quits the loop. Each
// destroy extracts its entry, which is what lets the while loop end.
GtkShell::~GtkShell() {
  impl_->close();
  impl_->shutting_down = true;
  while (!impl_->windows.empty()) {
    gtk_widget_destroy(impl_->windows.begin()->second->window);
  }
  // Let the web processes see their views go before the context goes.
  for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  // The iteration above is non-blocking and capped at 10,000 dispatches, then the context goes.
  g_object_unref(impl_->context);
  g_main_loop_unref(impl_->loop);
  // The network process writes the page's local storage (the chosen theme) as it ends, after
  // the context has gone: until then, a kill of what is left of the launcher, or a new start
  // that reads the storage, would miss the page's last writes.
  const auto limit = std::chrono::steady_clock::now() + kEngineEndLimit;
  // Polls every 5 ms, still dispatching pending events, until no engine child process is left or
  // ten seconds pass.
  while (!running_engine_processes().empty() && std::chrono::steady_clock::now() < limit) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// With no windows nothing would ever quit the loop, since only the last window's destruction does,
// so run returns at once.
void GtkShell::run() {
  if (impl_->windows.empty()) return;
  g_main_loop_run(impl_->loop);
  impl_->close();
}

void GtkShell::quit() {
  GMainLoop* loop = impl_->loop;
  // Posted rather than called directly, so quit may be called from any thread.
  gtk::post_to_main([loop] { g_main_loop_quit(loop); });
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  WindowEntry* entry = impl_->find(label);
  return entry == nullptr ? nullptr : entry->view;
}

// The label leaves `labels` first, so `has_window` on other threads stops seeing it. Signal
// handlers that carry the entry are disconnected from both the view and its content manager before
// the entry is freed.
void GtkShell::Impl::window_destroyed(WindowEntry* entry) {
  const std::string label = entry->label;
  {
    std::lock_guard lock(labels_mutex);
    labels.erase(label);
  }
  // The view and its content manager outlive this signal a little; nothing of theirs may
  // reach the entry once it is gone.
  g_signal_handlers_disconnect_by_data(entry->view, entry);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(entry->view),
                                       entry);
  auto node = windows.extract(label);  // keeps the entry alive until the handler returns
  // During shutdown the destructor is destroying every window, so nothing is reported and the loop
  // is not quit here.
  if (shutting_down) return;
  if (options.window_event_handler) {
    options.window_event_handler(label, WindowEvent{WindowEventKind::Destroyed, 0, 0});
  }
  // Closing the last window ends `run`.
  if (windows.empty()) g_main_loop_quit(loop);
}

// size-allocate fires on every layout pass; only a real change of size goes on. The first call
// always passes, because the last size starts at -1.
void GtkShell::Impl::view_resized(WindowEntry* entry, int width, int height) {
  if (width == entry->last_width && height == entry->last_height) return;
  entry->last_width = width;
  entry->last_height = height;
  // Pages hear this through `window.onResized`, whose handler receives the object with width and
  // height.
  deliver_event(entry, "tessaron://resize",
                gtk::js_literal(Json{{"width", width}, {"height", height}}));
  if (options.window_event_handler) {
    options.window_event_handler(entry->label,
                                 WindowEvent{WindowEventKind::Resized, width, height});
  }
}

void gtk::evaluate_in(WebKitWebView* view, const std::string& script) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !gtk::is_own_uri(uri)) return;
  // Fire-and-forget: no callback, so the script's result and errors are not seen.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::Impl::evaluate(WindowEntry* entry, const std::string& script) {
  // A view whose page process has ended would only start another one for the script.
  if (!entry->page_live) return;
  gtk::evaluate_in(entry->view, script);
}

// `entry` is unused; routing depends only on the request and the command handler.
void GtkShell::Impl::handle_request(WindowEntry* entry, CommandRequest request) {
  (void)entry;
  detail::route_request(*self, options.command_handler, std::move(request));
}

std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard lock(impl_->labels_mutex);
  // Copied under the mutex, so any thread may ask.
  return {impl_->labels.begin(), impl_->labels.end()};
}

bool GtkShell::has_window(std::string_view label) const {
  std::lock_guard lock(impl_->labels_mutex);
  return impl_->labels.contains(label);
}

Result<void> GtkShell::create_window(const WindowSettings& settings) {
  // Runs on the UI thread and waits for the result. A label already in use fails before anything
  // is built.
  return impl_->on_ui([this, settings]() -> Result<void> {
    Impl& impl = *impl_;
    if (impl.windows.contains(settings.label)) {
      return core::fail(
          core::CoreError::io("a window labelled " + settings.label + " already exists"));
    }
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = &impl;
    entry->label = settings.label;
    // Pre-increment makes the first serial 1, so 0 never names a real window.
    entry->serial = ++impl.next_window;
    entry->settings = settings;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, settings.title.c_str());
    gtk_window_set_default_size(w, settings.width, settings.height);
    gtk_window_set_resizable(w, settings.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(w, settings.decorations ? TRUE : FALSE);
    if (settings.min_width > 0 || settings.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = settings.min_width;
      geometry.min_height = settings.min_height;
      // Minimum-size hints are set only when a minimum was given.
      gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (settings.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (!settings.maximizable) {
      // Every window-manager function but maximise.
      g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         // With GDK_FUNC_ALL set, the other bits name functions to remove, so this
                         // keeps every function but maximise. It runs on realize because the
                         // GdkWindow exists only from then on.
                         gdk_window_set_functions(
                             gtk_widget_get_window(widget),
                             static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
                       }),
                       nullptr);
    }

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The bridge goes into the content manager before the view exists, so the very first load
    // already carries it.
    install_bridge(*entry, manager);
    WebKitSettings* view_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
    // Every attempt at a new window reaches decide-policy, which refuses it (and hands web
    // links to the app), instead of being dropped unseen by the pop-up blocker.
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings, TRUE);
    // A page of this run has crashed already (see page_process.cpp).
    if (impl.paint_without_gpu) {
      webkit_settings_set_hardware_acceleration_policy(view_settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                              "user-content-manager", manager, "settings",
                                              view_settings, "is-controlled-by-automation",
                                              impl.options.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to the manager and the settings.
    g_object_unref(manager);
    g_object_unref(view_settings);
    // `window` and `view` must be set before the connect calls, which read them from the entry.
    entry->window = window;
    entry->view = view;
    gtk::connect_view_policy(*entry);
    gtk::connect_page_process(*entry);

    // The raw entry pointer stays valid for these handlers because the entry lives in `windows`
    // until `window_destroyed` extracts it. That function disconnects the view's handlers; this
    // handler is on the window.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                       auto* e = static_cast<WindowEntry*>(d);
                       e->shell->window_destroyed(e);
                     }),
                     entry.get());
    g_signal_connect(view, "size-allocate",
                     G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer d) {
                       auto* e = static_cast<WindowEntry*>(d);
                       e->shell->view_resized(e, area->width, area->height);
                     }),
                     entry.get());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    // Leading slashes are stripped so exactly one separates origin and path: "/index.html" and
    // "index.html" both load origin + "/index.html", and an empty url loads origin + "/".
    std::string path = settings.url;
    while (path.starts_with('/')) path.erase(0, 1);
    entry->start_uri = std::string(kPageOrigin) + "/" + path;
    webkit_web_view_load_uri(view, entry->start_uri.c_str());
    if (settings.visible) gtk_widget_show(window);

    {
      // The label becomes visible to other threads only once the window is fully set up.
      std::lock_guard lock(impl.labels_mutex);
      impl.labels.insert(settings.label);
    }
    impl.windows.emplace(settings.label, std::move(entry));
    log::debug(gtk::kLogTarget, "window created", log::display("label", settings.label));
    return {};
  });
}

namespace {

// Runs `op` with the window labelled `label` on the UI thread.
template <class R, class Op>
Result<R> with_window(GtkShell::Impl& impl, std::string_view label, Op op) {
  // The label is copied into the lambda; a missing window fails with `window_not_found`.
  return impl.on_ui([&impl, label = std::string(label), op]() -> Result<R> {
    WindowEntry* entry = impl.find(label);
    if (entry == nullptr) return core::fail(detail::window_not_found(label));
    return op(*entry);
  });
}

}  // namespace

Result<void> GtkShell::set_icon(std::string_view label, const Icon& icon) {
  // The icon is validated on the calling thread before any hop to the UI thread.
  if (auto ok = check_icon(icon); !ok) return ok;
  return with_window<void>(*impl_, label, [icon](WindowEntry& e) -> Result<void> {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // RGBA with alpha, 8 bits per channel, rows of width*4 bytes. The pixbuf holds its own
    // reference to the bytes, and the window its own to the pixbuf, so both are released here.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(e.window), pixbuf);
    g_object_unref(pixbuf);
    return {};
  });
}

Result<void> GtkShell::set_title(std::string_view label, std::string_view title) {
  return with_window<void>(*impl_, label,
                           [title = std::string(title)](WindowEntry& e) -> Result<void> {
                             gtk_window_set_title(GTK_WINDOW(e.window), title.c_str());
                             // Keeps the stored settings in step with the window's actual title.
                             e.settings.title = title;
                             return {};
                           });
}

// `w` is unused by the bodies that use `e.window`, hence the void cast.
#define TESSARON_WINDOW_OP(name, body)                                           \
  Result<void> GtkShell::name(std::string_view label) {                          \
    return with_window<void>(*impl_, label, [](WindowEntry& e) -> Result<void> { \
      GtkWindow* w = GTK_WINDOW(e.window);                                       \
      (void)w;                                                                   \
      body;                                                                      \
      return {};                                                                 \
    });                                                                          \
  }

// `close` asks the window to close as the user would, while `destroy` removes it outright; both
// end in `window_destroyed`.
TESSARON_WINDOW_OP(show, gtk_widget_show(e.window))
TESSARON_WINDOW_OP(focus, gtk_window_present(w))
TESSARON_WINDOW_OP(minimize, gtk_window_iconify(w))
TESSARON_WINDOW_OP(unminimize, gtk_window_deiconify(w))
TESSARON_WINDOW_OP(close, gtk_window_close(w))
TESSARON_WINDOW_OP(destroy, gtk_widget_destroy(e.window))
TESSARON_WINDOW_OP(toggle_maximize,
                   gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w))
#undef TESSARON_WINDOW_OP

Result<bool> GtkShell::is_maximized(std::string_view label) {
  return with_window<bool>(*impl_, label, [](WindowEntry& e) -> Result<bool> {
    return gtk_window_is_maximized(GTK_WINDOW(e.window)) == TRUE;
  });
}

Result<void> GtkShell::start_dragging(std::string_view label) {
  return with_window<void>(*impl_, label, [](WindowEntry& e) -> Result<void> {
    // A window needs a pointer device to drag with; without one the call fails.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(e.window));
    GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
    if (pointer == nullptr)
      return core::fail(core::CoreError::io("no pointer to drag the window with"));
    int x = 0;
    int y = 0;
    // The drag starts with button 1 at the pointer's current root position.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(e.window), 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

// The payload is serialised once on the calling thread, then handed to every window on the UI
// thread. There is no window check, so this succeeds even with no windows.
Result<void> GtkShell::emit(std::string_view event, const Json& payload) {
  Impl* impl = impl_.get();
  auto deliver = [impl, event = std::string(event), text = gtk::js_literal(payload)] {
    for (auto& [_, entry] : impl->windows) impl->deliver_event(entry.get(), event, text);
  };
  run_on_ui_thread(std::move(deliver));
  return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event,
                               const Json& payload) {
  // Checked first under the labels mutex for an early error. The window is looked up again on the
  // UI thread, since it may close before the work runs.
  if (!has_window(label)) return core::fail(detail::window_not_found(label));
  Impl* impl = impl_.get();
  auto deliver = [impl, label = std::string(label), event = std::string(event),
                  text = gtk::js_literal(payload)] {
    if (WindowEntry* entry = impl->find(label)) impl->deliver_event(entry, event, text);
  };
  run_on_ui_thread(std::move(deliver));
  return {};
}

Result<void> GtkShell::emit_json_to(std::string_view label, std::string_view event,
                                    std::string payload_json) {
  // The caller's text goes to the page as given, unparsed. Text that is not JSON is reported back
  // by the bridge and logged as "not JSON".
  if (!has_window(label)) return core::fail(detail::window_not_found(label));
  Impl* impl = impl_.get();
  auto deliver = [impl, label = std::string(label), event = std::string(event),
                  text = std::move(payload_json)] {
    if (WindowEntry* entry = impl->find(label)) impl->deliver_event(entry, event, text);
  };
  run_on_ui_thread(std::move(deliver));
  return {};
}

Result<void> GtkShell::send_channel(const ChannelRef& channel, const Json& message) {
  // The script is built on the calling thread. On the UI thread it runs only if the window still
  // shows the page the channel belongs to.
  if (!has_window(channel.window)) return core::fail(detail::window_not_found(channel.window));
  std::string script = gtk::channel_script(channel.id, message);
  Impl* impl = impl_.get();
  auto deliver = [impl, label = channel.window, page = channel.page, script = std::move(script)] {
    WindowEntry* entry = impl->find(label);
    // A page loaded again numbers its channels from 1 again: a message for the page before
    // it would reach a channel of the new one.
    if (entry != nullptr && gtk::shows_page(*entry, page)) impl->evaluate(entry, script);
  };
  run_on_ui_thread(std::move(deliver));
  return {};
}

// Runs inline when already on the UI thread, so ordering with the caller is kept; from any other
// thread the work is posted.
void GtkShell::run_on_ui_thread(std::function<void()> fn) {
  if (impl_->on_ui_thread()) {
    fn();
  } else {
    post(std::move(fn));
  }
}

void GtkShell::post(std::function<void()> fn) {
  // Once the shell has stopped, the work is silently dropped.
  if (impl_->stopped.load()) return;
  gtk::post_to_main(std::move(fn));
}

}  // namespace tessaron::shell
