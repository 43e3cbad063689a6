// The real shell on the test display: the page comes from our scheme under its policy, and
// commands, events, channels, dialogs and the navigation lock work as the page sees them.
#include "tessaron/shell/gtk_shell.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "tessaron/core/base/log.hpp"
#include "tessaron/testing/private_session.hpp"
#include "tessaron/testing/web_view.hpp"

// How many loads the shell has asked of its web views. A load asked of a window whose own first
// load has not started yet leaves no trace in the page, so the tests count the asks themselves:
// this definition stands before the engine's own for the shell linked into this program.
namespace {
std::atomic<int> load_requests{0};
}  // namespace
extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using Load = void (*)(WebKitWebView*, const gchar*);
  static const auto engine = reinterpret_cast<Load>(::dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  ++load_requests;
  engine(view, uri);
}

namespace tessaron::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// The page's answers are compared by content, whatever their key order.
using Json = nlohmann::json;

constexpr std::string_view kDocument = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Test page</title>
<script>window.inlineRan = true;</script>
<script type="module" src="/assets/app.js"></script>
</head><body style="background:#d83a48"><h1 data-tessaron-drag-region>Привет</h1></body></html>)";

constexpr std::string_view kScript = R"(window.externalRan = true;)";

// The policy of these tests: as strict as the launcher's where it matters here.
constexpr std::string_view kTestPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

PageFileLookup test_files() {
  return [](std::string_view path) -> Result<std::optional<PageFile>> {
    if (path == "/" || path == "/index.html") return PageFile{"text/html", std::string(kDocument)};
    if (path == "/assets/app.js") return PageFile{"text/javascript", std::string(kScript)};
    return std::nullopt;
  };
}

using testing::pump_until;

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::no_display_outside_private_session()) GTEST_SKIP() << testing::kNeedsDisplay;
    data_dir = fs::temp_directory_path() /
               ("tessaron-shell-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    start(options());
  }

  // The options every shell of these tests has; a test may change them before start().
  ShellOptions options() {
    ShellOptions options;
    options.page_files = test_files();
    options.content_security_policy = std::string(kTestPolicy);
    options.data_dir = data_dir;
    options.command_handler = [this](const CommandRequest& r) { handle(r); };
    options.window_event_handler = [this](const std::string& label, const WindowEvent& e) {
      if (e.kind != WindowEventKind::Destroyed) return;
      destroyed.push_back(label);
      if (label != "console" && shell->has_window("console")) (void)shell->close("console");
    };
    options.external_link_handler = [this](const std::string& url) {
      std::lock_guard lock(mutex);
      external.push_back(url);
    };
    return options;
  }

  // A new shell (the one before it ended) with the window "main" open.
  void start(ShellOptions options) {
    shell.reset();
    auto created = GtkShell::create(std::move(options));
    ASSERT_TRUE(created.has_value()) << created.error().text();
    shell = std::move(*created);
    open("main");
  }

  void TearDown() override {
    for (auto& t : workers) t.join();
    held.clear();
    shell.reset();
    std::error_code ec;
    fs::remove_all(data_dir, ec);
  }

  void open(const std::string& label) {
    ASSERT_TRUE(shell->create_window(window_settings(label)).has_value());
    ASSERT_TRUE(pump_until([&] { return loaded(label); })) << "the page did not load";
  }

  static WindowSettings window_settings(const std::string& label) {
    WindowSettings s;
    s.label = label;
    s.title = "Tessaron";
    s.width = 640;
    s.height = 400;
    s.min_width = 320;
    s.min_height = 200;
    s.decorations = false;
    s.maximizable = false;
    s.centered = true;
    return s;
  }

  bool loaded(const std::string& label) {
    return js(label, "return document.readyState === 'complete' && window.externalRan === true") ==
           true;
  }

  void handle(const CommandRequest& r) {
    last_page = r.page;
    if (r.command == "echo")
      return r.responder.resolve(Json{{"window", r.window}, {"args", r.args}});
    if (r.command == "fail") return r.responder.reject(Json{{"message", "Сбой"}, {"retry", true}});
    if (r.command == "progress") {
      // A task on a worker: channel messages and the answer cross to the UI thread.
      auto channel = parse_channel_id(r.args.value("onEvent", ""));
      if (!channel) return r.responder.reject("bad channel");
      workers.emplace_back(
          [this, to = ChannelRef{r.window, *channel, r.page}, responder = r.responder] {
            for (int i = 1; i <= 3; ++i) {
              EXPECT_TRUE(shell->send_channel(to, Json{{"bytesDone", i}}).has_value());
            }
            responder.resolve(nullptr);
          });
      return;
    }
    if (r.command == "written") return r.responder.resolve_json(R"({"text":"\u0436 \"q\""})");
    if (r.command == "hold") {
      // Answered later by the test, which also sends on its channel.
      auto channel = parse_channel_id(r.args.value("onEvent", ""));
      if (!channel) return r.responder.reject("bad channel");
      held.push_back(Held{r.responder, ChannelRef{r.window, *channel, r.page}});
      return;
    }
    r.responder.reject("Command " + r.command + " not found");
  }

  // The page the window shows now, as its requests carry it.
  std::uint64_t page(const std::string& label) {
    EXPECT_EQ(js(label, "return (await __TESSARON__.invoke('echo')).window"), label);
    return last_page;
  }

  // Runs an async function body in the page of `label` and answers its JSON result.
  Json js(const std::string& label, const std::string& body) {
    return testing::run_in_page(shell->web_view(label), body);
  }

  std::vector<std::string> external_links() {
    std::lock_guard lock(mutex);
    return external;
  }

  struct Held {
    Responder responder;
    ChannelRef channel;
  };

  fs::path data_dir;
  std::unique_ptr<GtkShell> shell;
  std::vector<Held> held;
  std::uint64_t last_page = 0;
  std::vector<std::thread> workers;
  std::vector<std::string> destroyed;
  std::mutex mutex;
  std::vector<std::string> external;
};

TEST_F(GtkShellTest, ServesThePageFromTheTableUnderItsPolicy) {
  EXPECT_EQ(js("main", "return location.href"), "tessaron://app/index.html");
  EXPECT_EQ(js("main", "return window.isSecureContext"), true);
  EXPECT_EQ(js("main", "return window.inlineRan === undefined"), true)
      << "the policy header blocks inline scripts";
  EXPECT_EQ(js("main", "return __TESSARON__.window.label"), "main");

  Json fetched = js("main", R"(
    const r = await fetch('/index.html');
    return { status: r.status, csp: r.headers.get('Content-Security-Policy'),
             type: r.headers.get('Content-Type'), isDocument: (await r.text()).includes('Test page') };)");
  EXPECT_EQ(fetched["status"], 200);
  EXPECT_EQ(fetched["csp"], std::string(kTestPolicy));
  EXPECT_EQ(fetched["type"], "text/html");
  EXPECT_EQ(fetched["isDocument"], true);

  EXPECT_EQ(js("main", "localStorage.setItem('k', 'v'); return localStorage.getItem('k')"), "v");

  ASSERT_TRUE(shell->set_title("main", "DuskHollow").has_value());
  EXPECT_STREQ(gtk_window_get_title(
                   GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell->web_view("main"))))),
               "DuskHollow");
  Icon icon{std::vector<std::uint8_t>(32 * 32 * 4, 0xc0), 32, 32};
  EXPECT_TRUE(shell->set_icon("main", icon).has_value());

  // The screenshot, kept as an artifact of the run.
  ASSERT_TRUE(shell->show("main").has_value());
  const fs::path png = fs::path(TESSARON_ARTIFACT_DIR) / "shell-main-window.png";
  EXPECT_TRUE(testing::save_snapshot(shell->web_view("main"), png));
  EXPECT_GT(fs::file_size(png), 0u);
}

TEST_F(GtkShellTest, CommandsEventsAndChannelsReachThePage) {
  EXPECT_EQ(js("main", "return await __TESSARON__.invoke('echo', { a: [1, 'б'] })"),
            (Json{{"window", "main"}, {"args", {{"a", {1, "б"}}}}}));
  EXPECT_EQ(
      js("main",
         "try { await __TESSARON__.invoke('fail'); return 'resolved'; } catch (e) { return e; }"),
      (Json{{"message", "Сбой"}, {"retry", true}}));
  EXPECT_EQ(js("main", "try { await __TESSARON__.invoke('nope', {}); } catch (e) { return e; }"),
            "Command nope not found");
  EXPECT_EQ(
      js("main", "try { await __TESSARON__.invoke('shell:window.nope'); } catch (e) { return e; }"),
      "Command shell:window.nope not found");

  // A channel: its messages come from a worker thread, before the answer.
  EXPECT_EQ(js("main", R"(
    window.got = [];
    const ch = new __TESSARON__.Channel((m) => window.got.push(m.bytesDone));
    return await __TESSARON__.invoke('progress', { onEvent: ch });)"),
            nullptr);
  EXPECT_TRUE(pump_until([&] { return js("main", "return window.got.length") == 3; }));
  EXPECT_EQ(js("main", "return window.got"), Json::array({1, 2, 3}));

  // Events from a worker to all windows, to one window, and from the page itself; once() hears one.
  js("main", R"(
    window.heard = [];
    __TESSARON__.listen('game:exit', (e) => window.heard.push(['all', e.payload]));
    __TESSARON__.once('game:log', (e) => window.heard.push(['once', e.payload]));
    return null;)");
  workers.emplace_back([this] {
    EXPECT_TRUE(shell->emit("game:exit", Json{{"session", 1}, {"code", -1}}).has_value());
    EXPECT_TRUE(shell->emit_to("main", "game:log", Json{{"session", 1}}).has_value());
    EXPECT_TRUE(shell->emit_to("main", "game:log", Json{{"session", 2}}).has_value());
  });
  EXPECT_TRUE(pump_until([&] { return js("main", "return window.heard.length") == 2; }));
  EXPECT_EQ(js("main", "await __TESSARON__.emitTo('main', 'game:exit', 'from page'); return null"),
            nullptr);
  EXPECT_TRUE(pump_until([&] { return js("main", "return window.heard.length") == 3; }));
  EXPECT_EQ(
      js("main", "return window.heard"),
      (Json::array({Json::array({"all", {{"session", 1}, {"code", -1}}}),
                    Json::array({"once", {{"session", 1}}}), Json::array({"all", "from page"})})));
  EXPECT_FALSE(shell->emit_to("nowhere", "x", nullptr).has_value());

  // A payload reaches the page as it was sent, whatever its texts hold.
  const Json awkward = {
      {"texts",
       {"it's \"quoted\"", "back\\slash \\' \\\\", "\n\r\t\x01\x1f\x7f", "\u2028\u2029",
        "Привет, мир §a 🙂", "</script><!-- ${x} `tick`", "\\u0041 is not A", ""}},
      {"numbers", {0, -1, 9007199254740991LL, 1.5}},
      {"nested", {{"a", nullptr}, {"b", true}, {"c", Json::array()}}}};
  js("main", R"(
    window.awkward = null;
    __TESSARON__.once('awkward', (e) => { window.awkward = e.payload; });
    return null;)");
  EXPECT_TRUE(shell->emit_to("main", "awkward", awkward).has_value());
  EXPECT_TRUE(pump_until([&] { return js("main", "return window.awkward !== null") == true; }));
  EXPECT_EQ(js("main", "return window.awkward"), awkward);

  // Window functions of the page act on its own window.
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(shell->web_view("main")));
  gtk_widget_hide(window);
  EXPECT_EQ(js("main",
               "await __TESSARON__.window.show(); return await __TESSARON__.window.isMaximized()"),
            false);
  EXPECT_TRUE(gtk_widget_get_visible(window));

  // The resize notification, and the drag region that takes the pointer's press.
  js("main",
     "window.sizes = []; __TESSARON__.window.onResized((s) => window.sizes.push(s)); return null");
  gtk_window_resize(GTK_WINDOW(window), 700, 450);
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.sizes.length") != 0; }));
  EXPECT_EQ(js("main", "return window.sizes[window.sizes.length - 1]"),
            (Json{{"width", 700}, {"height", 450}}));
  EXPECT_EQ(js("main", R"(
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 });
    return document.querySelector('h1').dispatchEvent(press);)"),
            false)
      << "a press on a drag region is taken by the window";
  EXPECT_EQ(js("main", R"(
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 });
    return document.body.dispatchEvent(press);)"),
            true);
}

TEST_F(GtkShellTest, AChannelIsReleasedOnceItsCommandHasAnswered) {
  js("main", R"(
    window.heard = [];
    __TESSARON__.listen('marker', () => window.heard.push('marker'));
    return null;)");
  // Answered with success and with a failure: every message sent before the answer arrives,
  // and one sent on the channel afterwards reaches nobody.
  for (const std::string command : {"progress", "fail"}) {
    const Json id = js("main", R"(
      window.got = [];
      const ch = new __TESSARON__.Channel((m) => window.got.push(m.bytesDone));
      try { await __TESSARON__.invoke(')" +
                                   command + R"(', { onEvent: ch }); } catch (e) {}
      return ch.id;)");
    ASSERT_TRUE(id.is_number_unsigned()) << command;
    const Json sent = command == "progress" ? Json::array({1, 2, 3}) : Json::array();
    EXPECT_TRUE(pump_until([&] { return js("main", "return window.got") == sent; })) << command;

    ASSERT_TRUE(shell
                    ->send_channel(ChannelRef{"main", id.get<std::uint64_t>(), page("main")},
                                   Json{{"bytesDone", 4}})
                    .has_value());
    js("main", "window.heard = []; return null");
    ASSERT_TRUE(shell->emit_to("main", "marker", nullptr).has_value());
    EXPECT_TRUE(pump_until([&] { return js("main", "return window.heard.length") == 1; }));
    EXPECT_EQ(js("main", "return window.got"), sent) << command;
  }
}

TEST_F(GtkShellTest, AnswersAndEventsWrittenAsJsonTextReachThePageAsValues) {
  EXPECT_EQ(js("main", "return await __TESSARON__.invoke('written')"), (Json{{"text", "ж \"q\""}}));
  js("main", R"(
    window.logged = [];
    __TESSARON__.listen('game:log', (e) => window.logged.push(e.payload));
    return null;)");
  workers.emplace_back([this] {
    EXPECT_TRUE(
        shell->emit_json_to("main", "game:log", R"({"session":3,"lines":["\u0436"]})").has_value());
  });
  EXPECT_TRUE(pump_until([&] { return js("main", "return window.logged.length") == 1; }));
  EXPECT_EQ(js("main", "return window.logged[0]"),
            (Json{{"session", 3}, {"lines", Json::array({"ж"})}}));
  EXPECT_FALSE(shell->emit_json_to("nowhere", "x", "null").has_value());
}

// The failed deliveries the launcher logged, each as its level and fields.
std::vector<std::string> delivery_failures(const core::log::CaptureScope& capture) {
  std::vector<std::string> found;
  for (const auto& r : capture.records()) {
    if (r.target != "tessaron_shell" || r.message != "event delivery failed in the page") continue;
    std::string line = r.level == core::log::Level::Warn ? "WARN" : "not WARN";
    for (const auto& f : r.fields) line += " " + f.name + "=" + f.value;
    found.push_back(std::move(line));
  }
  return found;
}

TEST_F(GtkShellTest, AnEventThePageCannotTakeIsLoggedOnceWithoutItsPayload) {
  const core::log::CaptureScope capture("warn");
  // Four listeners of each event; the middle two throw (one with the payload's text) when the
  // payload asks them to.
  js("main", R"(
    window.heard = [];
    for (const event of ['game:log', 'game:exit']) {
      __TESSARON__.listen(event, (e) => window.heard.push(['first', event, e.payload.n]));
      __TESSARON__.listen(event, (e) => { if (e.payload.fail) throw new Error(e.payload.secret); });
      __TESSARON__.listen(event, (e) => { if (e.payload.fail) throw 'again'; });
      __TESSARON__.listen(event, (e) => window.heard.push(['last', event, e.payload.n]));
    }
    return null;)");
  auto heard = [&] { return js("main", "return window.heard"); };
  // Everything the page answered before this point has reached the shell: the answers come back
  // in order, and this round trip is behind them.
  auto settle = [&] {
    js("main", "return null");
    const auto until = std::chrono::steady_clock::now() + 200ms;
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
  };

  const struct {
    const char* name;
    const char* event;
    std::string text;
    std::string logged;
    Json heard;
  } cases[] = {
      {"a text that is not JSON", "game:log", R"({"n":1,"secret":hunter2})",
       "WARN label=main event=game:log reason=not JSON failures=1", Json::array()},
      {"two listeners that throw", "game:exit", R"({"n":1,"fail":true,"secret":"hunter2-in-text"})",
       "WARN label=main event=game:exit reason=listener threw listeners=2 failures=1",
       Json::array(
           {Json::array({"first", "game:exit", 1}), Json::array({"last", "game:exit", 1})})},
  };
  std::vector<std::string> logged;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    js("main", "window.heard = []; return null");
    ASSERT_TRUE(shell->emit_json_to("main", c.event, c.text).has_value());
    logged.push_back(c.logged);
    ASSERT_TRUE(pump_until([&] { return delivery_failures(capture).size() == logged.size(); }));
    settle();
    EXPECT_EQ(delivery_failures(capture), logged);
    EXPECT_EQ(heard(), c.heard);
    // The next event is heard by every listener, and logs nothing.
    ASSERT_TRUE(shell->emit_json_to("main", c.event, R"({"n":2})").has_value());
    ASSERT_TRUE(pump_until([&] { return heard().size() == c.heard.size() + 2; }));
    settle();
    EXPECT_EQ(delivery_failures(capture), logged);
    EXPECT_EQ(heard().back(), Json::array({"last", c.event, 2}));
  }
  for (const auto& r : capture.records()) {
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("hunter2"), std::string::npos) << f.name;
  }

  // A page that fails every event of a kind: the 1st, 2nd, 4th, 8th, … failure is logged, each
  // with the count so far.
  js("main", "window.heard = []; return null");
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(shell->emit_json_to("main", "game:log", "{").has_value());
  }
  ASSERT_TRUE(shell->emit_json_to("main", "game:log", R"({"n":3})").has_value());
  ASSERT_TRUE(pump_until([&] { return heard().size() == 2; }));
  settle();
  for (const int n : {2, 4, 8}) {
    logged.push_back("WARN label=main event=game:log reason=not JSON failures=" +
                     std::to_string(n));
  }
  EXPECT_EQ(delivery_failures(capture), logged);

  // A window closed while its deliveries are under way: whatever answers still come need
  // nothing of it.
  open("console");
  js("console", "__TESSARON__.listen('game:log', () => { throw 'closing'; }); return null");
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(shell->emit_json_to("console", "game:log", R"({"n":4})").has_value());
  }
  ASSERT_TRUE(shell->destroy("console").has_value());
  ASSERT_TRUE(pump_until([&] { return !shell->has_window("console"); }));
  settle();
  const auto after = delivery_failures(capture);
  for (std::size_t i = logged.size(); i < after.size(); ++i) {
    EXPECT_TRUE(after[i].starts_with("WARN label=console event=game:log reason=listener threw"))
        << after[i];
  }
}

TEST_F(GtkShellTest, RefusesOtherOriginsAndNewWindows) {
  // A navigation let through starts a load; a refused one never does.
  int loads_started = 0;
  const gulong load_counter =
      g_signal_connect(shell->web_view("main"), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                         if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(count);
                       }),
                       &loads_started);
  js("main", "location.href = 'https://example.invalid/login'; return null");
  ASSERT_TRUE(pump_until([&] { return external_links().size() == 1; }));
  js("main", "window.open('http://example.invalid/news', '_blank'); return null");
  ASSERT_TRUE(pump_until([&] { return external_links().size() == 2; }));
  js("main", "location.href = 'file:///etc/hostname'; return null");
  js("main", "location.href = 'tessaron://other/index.html'; return null");
  // A later web link reaches the handler only once the two before it were decided.
  js("main", "location.href = 'https://example.invalid/after'; return null");
  ASSERT_TRUE(pump_until([&] { return external_links().size() == 3; }));
  // The page stays ours and still reaches the commands.
  EXPECT_EQ(js("main", "return location.href"), "tessaron://app/index.html");
  EXPECT_EQ(js("main", "return (await __TESSARON__.invoke('echo')).window"), "main");
  g_signal_handler_disconnect(shell->web_view("main"), load_counter);
  EXPECT_EQ(loads_started, 0) << "a navigation away from our page was let through";
  EXPECT_EQ(external_links(), (std::vector<std::string>{"https://example.invalid/login",
                                                        "http://example.invalid/news",
                                                        "https://example.invalid/after"}))
      << "only web links leave, through the app's handler";
  EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(GtkShellTest, LocalStorageIsKeptInTheDataFolderBetweenRuns) {
  EXPECT_EQ(js("main", "localStorage.setItem('duskhollow.appearance.v1', 'dark'); return null"),
            nullptr);
  shell.reset();  // the run ends at once after the write
  // What is left of the run goes with it, as the end of a desktop session takes it: the page's
  // storage must be on the disk by the time the shell has ended.
  for (const int pid : running_engine_processes()) ::kill(pid, SIGKILL);
  bool on_disk = false;
  for (const auto& e : fs::recursive_directory_iterator(data_dir / "data")) {
    on_disk = on_disk || e.path().filename().string().starts_with("tessaron_app");
  }
  EXPECT_TRUE(on_disk) << "the page's storage lives in the folder the launcher gave";

  ShellOptions next;
  next.page_files = test_files();
  next.content_security_policy = std::string(kTestPolicy);
  next.data_dir = data_dir;
  start(std::move(next));
  EXPECT_EQ(js("main", "return localStorage.getItem('duskhollow.appearance.v1')"), "dark");
}

// The visible message dialog on screen, if any.
GtkMessageDialog* shown_message_dialog() {
  GList* all = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_MESSAGE_DIALOG(l->data);
    }
  }
  g_list_free(all);
  return found;
}

TEST_F(GtkShellTest, AlertAndConfirmBecomeGtkDialogs) {
  struct Call {
    bool done = false;
    Json result;
  } call;
  webkit_web_view_call_async_javascript_function(
      shell->web_view("main"), "alert('Готово'); return confirm('Удалить сборку?')", -1, nullptr,
      nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* r, gpointer data) {
        auto* c = static_cast<Call*>(data);
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            r, nullptr);
        if (v != nullptr) {
          c->result = jsc_value_to_boolean(v) == TRUE;
          g_object_unref(v);
        }
        c->done = true;
      },
      &call);

  // Answer each dialog as the player would, once it is on screen.
  std::vector<GtkMessageType> seen;
  ASSERT_TRUE(pump_until([&] {
    if (GtkMessageDialog* d = shown_message_dialog()) {
      GtkMessageType type = GTK_MESSAGE_OTHER;
      g_object_get(d, "message-type", &type, nullptr);
      seen.push_back(type);
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Tessaron");
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    }
    return call.done;
  }));
  EXPECT_EQ(seen, (std::vector<GtkMessageType>{GTK_MESSAGE_INFO, GTK_MESSAGE_QUESTION}));
  EXPECT_EQ(call.result, true);
}

TEST_F(GtkShellTest, ClosingMainClosesTheConsoleThroughTheWindowEvent) {
  open("console");
  EXPECT_EQ(js("console", "return __TESSARON__.window.label"), "console");
  EXPECT_EQ(js("console", "return (await __TESSARON__.invoke('echo')).window"), "console");
  workers.emplace_back([this] { EXPECT_TRUE(shell->close("main").has_value()); });
  ASSERT_TRUE(pump_until([&] { return shell->window_labels().empty(); }));
  EXPECT_EQ(destroyed, (std::vector<std::string>{"main", "console"}));
  shell->run();  // no windows left: returns at once
}

}  // namespace
}  // namespace tessaron::shell

namespace tessaron::shell {
namespace {

TEST_F(GtkShellTest, QuitEndsTheWaitOfAWorkerOnTheUiThread) {
  // A worker (as a runtime thread would) keeps waiting for answers of the UI thread until the
  // shell refuses; once the loop has stopped, its wait must end without the loop running again.
  std::atomic<int> answered{0};
  std::promise<void> finished;
  auto done = finished.get_future();
  std::thread worker([&] {
    while (shell->set_title("main", "Tessaron " + std::to_string(answered.load())).has_value()) {
      ++answered;
    }
    finished.set_value();
  });
  ASSERT_TRUE(pump_until([&] { return answered.load() > 0; }));
  shell->quit();
  shell->run();
  const bool ended = done.wait_for(60s) == std::future_status::ready;
  if (!ended) shell.reset();  // lets the stuck worker go, so that the failure does not hang
  worker.join();
  EXPECT_TRUE(ended) << "the worker was still waiting on the UI thread after the loop stopped";
}

}  // namespace
}  // namespace tessaron::shell

namespace tessaron::shell {
namespace {

// The page processes that run now.
std::vector<int> page_processes() {
  return running_engine_processes("WebKitWebProces");
}

// What the shell logged of its windows' page processes, each as its level, message and fields.
std::vector<std::string> page_process_lines(const core::log::CaptureScope& capture) {
  std::vector<std::string> found;
  for (const auto& r : capture.records()) {
    if (r.target != "tessaron_shell" || !r.message.starts_with("the window's page")) continue;
    const char* level = r.level == core::log::Level::Error  ? "ERROR "
                        : r.level == core::log::Level::Warn ? "WARN "
                                                            : "INFO ";
    std::string line = level + r.message;
    for (const auto& f : r.fields) line += " " + f.name + "=" + f.value;
    found.push_back(std::move(line));
  }
  return found;
}

// The line a run logs once, at its first page that crashed, before the window's label.
constexpr std::string_view kNoGpuLine =
    "WARN the window's page crashed; pages are painted without the GPU from now on label=";

class PageProcessTest : public GtkShellTest {
 protected:
  // Ends the page process of `label`'s window: by `signal`, or through the engine's own call
  // when it is 0; when it is kReopen, the window is closed and opened again instead. `pid` is
  // that window's page process.
  static constexpr int kReopen = -1;
  void end_page(const std::string& label, int pid, int signal) {
    if (signal == 0) {
      webkit_web_view_terminate_web_process(shell->web_view(label));
    } else if (signal == kReopen) {
      ASSERT_TRUE(shell->destroy(label).has_value());
      ASSERT_TRUE(pump_until([&] { return !shell->has_window(label); }));
      open(label);
    } else {
      ASSERT_EQ(::kill(pid, signal), 0);
    }
  }

  // Whether the window shows a page loaded after `mark` was set in the one before it.
  bool shows_new_page(const std::string& label) {
    return js(label,
              "return document.readyState === 'complete' && window.externalRan === true "
              "&& window.mark === undefined") == true;
  }

  // Marks the page, opens a channel and asks 'hold' with it; answers the channel's id.
  Json hold_with_channel(const std::string& label) {
    return js(label, R"(
      window.mark = true;
      window.got = [];
      const ch = new __TESSARON__.Channel((m) => window.got.push(m.n));
      __TESSARON__.invoke('hold', { onEvent: ch }).catch(() => {});
      return ch.id;)");
  }
};

TEST_F(PageProcessTest, AWindowWhosePageProcessEndsShowsItsPageAgain) {
  const struct {
    const char* window;
    int signal;
    const char* reason;  // null: nothing to log
  } cases[] = {
      {"main", SIGKILL, "crashed"},
      {"console", SIGABRT, "crashed"},
      {"main", 0, "ended on request"},
      // Not an end, yet a new page under the same label, whose channels are numbered from 1.
      {"console", kReopen, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + (c.reason ? c.reason : "opened again"));
    held.clear();
    ShellOptions options = this->options();
    options.page_end_window = std::chrono::hours(1);
    start(std::move(options));
    std::vector<int> before = page_processes();
    if (std::string(c.window) == "console") open("console");
    std::vector<int> now = page_processes();
    std::erase_if(now, [&](int pid) { return std::ranges::find(before, pid) != before.end(); });
    const int pid = std::string(c.window) == "console" ? (now.empty() ? -1 : now[0])
                                                       : (before.empty() ? -1 : before[0]);
    ASSERT_GT(pid, 0) << "no page process of its own";
    const Json first = hold_with_channel(c.window);
    ASSERT_TRUE(pump_until([&] { return held.size() == 1; }));

    const core::log::CaptureScope capture("info");
    end_page(c.window, pid, c.signal);
    ASSERT_TRUE(pump_until([&] { return shows_new_page(c.window); })) << "the page never came back";
    std::vector<std::string> logged;
    if (c.reason != nullptr) {
      logged.push_back("ERROR the window's page process ended label=" + std::string(c.window) +
                       " reason=" + c.reason);
    }
    if (c.reason != nullptr && std::string_view(c.reason) == "crashed") {
      logged.push_back(std::string(kNoGpuLine) + c.window);
    }
    EXPECT_EQ(page_process_lines(capture), logged);

    // The new page numbers its channels from 1 again: the command of the page that ended, still
    // under way, must reach none of them, neither with its messages nor with its answer.
    const Json second = hold_with_channel(c.window);
    ASSERT_TRUE(pump_until([&] { return held.size() == 2; }));
    EXPECT_EQ(second, first);
    ASSERT_TRUE(shell->send_channel(held[0].channel, Json{{"n", "old"}}).has_value());
    held[0].responder.resolve(nullptr);
    // A round trip behind the answer: whatever it sets off in the page has run by then.
    EXPECT_EQ(js(c.window, "return (await __TESSARON__.invoke('echo')).window"), c.window);
    ASSERT_TRUE(shell->send_channel(held[1].channel, Json{{"n", "new"}}).has_value());
    EXPECT_TRUE(pump_until([&] { return js(c.window, "return window.got.length") != 0; }));
    EXPECT_EQ(js(c.window, "return window.got"), Json::array({"new"}));
  }
}

TEST_F(PageProcessTest, AWindowWhosePageKeepsEndingIsGivenUpWithAMessage) {
  const struct {
    const char* name;
    std::chrono::steady_clock::duration within;
    bool given_up;
  } cases[] = {
      {"three ends within the window", std::chrono::hours(1), true},
      {"ends farther apart than the window", std::chrono::steady_clock::duration::zero(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellOptions options = this->options();
    options.page_end_window = c.within;
    options.page_lost_text = [](std::string_view label) {
      return "Окно " + std::string(label) + " не может показать свою страницу";
    };
    start(std::move(options));
    destroyed.clear();
    const core::log::CaptureScope capture("info");
    std::vector<std::string> logged;
    for (int end = 1; end <= 3; ++end) {
      js("main", "window.mark = true; return null");
      const std::vector<int> pids = page_processes();
      ASSERT_EQ(pids.size(), 1u);
      end_page("main", pids[0], SIGKILL);
      logged.push_back("ERROR the window's page process ended label=main reason=crashed");
      if (end == 1) logged.push_back(std::string(kNoGpuLine) + "main");
      if (end == 3 && c.given_up) break;
      ASSERT_TRUE(pump_until([&] { return shows_new_page("main"); })) << "end " << end;
    }
    if (!c.given_up) {
      EXPECT_EQ(page_process_lines(capture), logged);
      continue;
    }
    logged.push_back(
        "ERROR the window's page keeps ending; it is not loaded again label=main "
        "ends=3");
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = shown_message_dialog()) != nullptr; }));
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, "Окно main не может показать свою страницу");
    g_free(text);
    // Given up: no page process starts again, and nothing more is logged.
    EXPECT_TRUE(page_processes().empty());
    EXPECT_EQ(page_process_lines(capture), logged);

    // Closing the message closes the window as its own close button does.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ASSERT_TRUE(pump_until([&] { return !shell->has_window("main"); }));
    EXPECT_EQ(destroyed, std::vector<std::string>{"main"});
    EXPECT_EQ(page_process_lines(capture), logged);
  }
}

// What an end posts for later (the reload, the message of a window given up) reaches only the
// window whose page ended, and only while the shell runs: the window may be closed, and another
// opened under its label, in the same turn of the loop as the end.
TEST_F(PageProcessTest, WhatAnEndLeavesForLaterReachesOnlyItsOwnWindow) {
  const struct {
    const char* name;
    int page_end_limit;  // 1: the end gives the window up
    bool opened_again;   // else the shell ends
  } cases[] = {
      {"reload, the window opened again", 3, true},
      {"message, the window opened again", 1, true},
      {"message, the window closed, then the shell ends", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellOptions options = this->options();
    options.page_end_limit = c.page_end_limit;
    options.page_lost_text = [](std::string_view) { return std::string("given up"); };
    start(std::move(options));
    bool ended = false;
    // Connected after the shell's own handler, so it runs once the shell has taken the end.
    WebKitWebView* view = shell->web_view("main");
    const gulong seen =
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer flag) { *static_cast<bool*>(flag) = true; }),
                         &ended);
    const std::vector<int> pids = page_processes();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
    ASSERT_TRUE(pump_until([&] { return ended; }));
    g_signal_handler_disconnect(view, seen);

    // No turn of the loop since the end: what the shell posted for later has not run yet.
    ASSERT_TRUE(shell->destroy("main").has_value());
    if (!c.opened_again) {
      shell.reset();
      GtkMessageDialog* left = shown_message_dialog();
      EXPECT_EQ(left, nullptr) << "a message was shown during the shell's end";
      if (left != nullptr) gtk_widget_hide(GTK_WIDGET(left));
      continue;
    }
    load_requests = 0;
    ASSERT_TRUE(shell->create_window(window_settings("main")).has_value());
    ASSERT_TRUE(pump_until([&] { return loaded("main"); }));
    // The shell's post ran long before the new page had loaded.
    EXPECT_EQ(load_requests.load(), 1) << "the window opened again was loaded again";
    GtkMessageDialog* shown = shown_message_dialog();
    EXPECT_EQ(shown, nullptr) << "the message reached the window opened again";
    if (shown != nullptr) gtk_widget_hide(GTK_WIDGET(shown));
    EXPECT_EQ(js("main", "return (await __TESSARON__.invoke('echo')).window"), "main");
  }
}

// The engine's painting on the GPU as a user's window has it: the test display's CPU painting
// (set by scripts/with-test-env for every other test) is off for the shells made here.
class GpuPaintingTest : public PageProcessTest {
 protected:
  static constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  void SetUp() override {
    if (const char* value = std::getenv(kCpuPainting)) cpu_painting = value;
    ::unsetenv(kCpuPainting);
    PageProcessTest::SetUp();
  }
  void TearDown() override {
    PageProcessTest::TearDown();
    if (cpu_painting) ::setenv(kCpuPainting, cpu_painting->c_str(), 1);
  }
  std::optional<std::string> cpu_painting;

  // Whether the page process `pid` paints on the GPU: the engine's GPU painting thread, or one
  // of the software rasterizer's that stands for a GPU here, runs in it.
  static bool paints_on_gpu(int pid) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream in(task.path() / "comm");
      std::string name;
      std::getline(in, name);
      if (name == "SkiaGPUWorker" || name.starts_with("llvmpipe-")) return true;
    }
    return false;
  }

  WebKitHardwareAccelerationPolicy policy(const std::string& label) {
    return webkit_settings_get_hardware_acceleration_policy(
        webkit_web_view_get_settings(shell->web_view(label)));
  }

  // The only page process of `label`'s window but `others`, once its page has loaded and drawn
  // two frames: a page painted on the GPU has its painting thread by then. A page that ends
  // meanwhile (by itself, on the GPU path) is waited for as it comes back.
  int drawn_page(const std::string& label, const std::vector<int>& others = {}) {
    int pid = -1;
    EXPECT_TRUE(pump_until([&] {
      if (!loaded(label)) return false;
      const Json drawn = js(label, R"(
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        await frame();
        await frame();
        return true;)");
      if (drawn != true) return false;
      std::vector<int> pids = page_processes();
      std::erase_if(pids, [&](int p) { return std::ranges::find(others, p) != others.end(); });
      if (pids.size() != 1) return false;
      pid = pids[0];
      return true;
    })) << "the page of "
        << label << " was never drawn";
    return pid;
  }
};

TEST_F(GpuPaintingTest, APageThatCrashedIsPaintedWithoutTheGpuFromThenOn) {
  const struct {
    const char* name;
    int signal;  // 0: through the engine's own call
  } cases[] = {
      {"killed by a signal", SIGKILL},
      {"ended on request", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellOptions options = this->options();
    // Every end is reloaded: the page may also crash by itself here, on the GPU path.
    options.page_end_window = std::chrono::steady_clock::duration::zero();
    const core::log::CaptureScope capture("info");
    start(std::move(options));
    // The crashes logged so far, of the window `label` or of any.
    const auto crashes = [&](std::string_view label = "") {
      return std::ranges::count_if(page_process_lines(capture), [&](const std::string& line) {
        return line.ends_with("reason=crashed") &&
               (label.empty() || line.find(" label=" + std::string(label) + " ") != line.npos);
      });
    };
    const int first = drawn_page("main");
    ASSERT_TRUE(pump_until([&] { return paints_on_gpu(first) || crashes() > 0; }))
        << "the first page never painted on the GPU";
    const bool crashed_before = crashes() > 0;  // by itself, on the GPU path
    if (!crashed_before) {
      EXPECT_NE(policy("main"), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    const WebKitHardwareAccelerationPolicy before = policy("main");

    // A page that crashed by itself has been loaded again already, as the test's end would have.
    if (!crashed_before) {
      js("main", "window.mark = true; return null");
      if (c.signal == 0) {
        webkit_web_view_terminate_web_process(shell->web_view("main"));
      } else if (const std::vector<int> running = page_processes();
                 std::ranges::find(running, first) != running.end()) {
        ::kill(first, c.signal);  // unless it crashed by itself in between
      }
    }
    ASSERT_TRUE(pump_until([&] { return shows_new_page("main"); })) << "the page never came back";
    // The process ended on request may still be on its way out.
    const int second = drawn_page("main", {first});
    const bool crashed = crashes() > 0;
    if (c.signal != 0) {
      EXPECT_TRUE(crashed);
    }
    if (crashed) {
      EXPECT_EQ(policy("main"), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      EXPECT_FALSE(paints_on_gpu(second)) << "the page that crashed paints on the GPU again";
    } else {
      EXPECT_EQ(policy("main"), before);
      EXPECT_TRUE(pump_until([&] { return paints_on_gpu(second) || crashes() > 0; }))
          << "a page ended on request no longer paints on the GPU";
    }

    // A window made later in the run paints as the crash left the run's pages. Main goes first,
    // so that the console's page is the only one left (one of main's that ended by itself would
    // come back beside it).
    const bool crashed_first = crashes() > 0;
    const std::vector<int> earlier = page_processes();
    ASSERT_TRUE(shell->destroy("main").has_value());
    open("console");
    const int console = drawn_page("console", earlier);
    if (crashed_first) {
      EXPECT_EQ(policy("console"), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      EXPECT_FALSE(paints_on_gpu(console)) << "a window made after the crash paints on the GPU";
    } else if (crashes("console") == 0) {
      EXPECT_EQ(policy("console"), before);
    }

    // One line for each end, and one, said once a run however many pages crash, as the pages
    // leave the GPU.
    const auto pages = page_process_lines(capture);
    const auto crashed_now = crashes();
    const bool ended_on_request = c.signal == 0 && !crashed_before;
    EXPECT_EQ(
        std::ranges::count_if(pages, [](const std::string& l) { return l.starts_with("WARN "); }),
        crashed_now > 0 ? 1 : 0);
    EXPECT_EQ(pages.size(),
              static_cast<std::size_t>(crashed_now + (crashed_now > 0) + ended_on_request));
    if (crashed_now == 0) {
      EXPECT_EQ(pages, std::vector<std::string>{"ERROR the window's page process ended label=main "
                                                "reason=ended on request"});
    }
  }
}

}  // namespace
}  // namespace tessaron::shell
