// The launcher's real window on the test display: the set-up brands it with the title and the
// icon, the embedded page is served under its policy, and the page reaches the dispatcher.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app.hpp"
#include "baked.hpp"
#include "dispatcher.hpp"
#include "game_console.hpp"
#include "setup.hpp"
#include "shell_context.hpp"
#include "tessaron/assets/assets.hpp"
#include "tessaron/shell/gtk_shell.hpp"
#include "tessaron/testing/private_session.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/web_view.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

using testing::pump_until;

Json js(WebKitWebView* view, const std::string& body) {
  return testing::run_in_page(view, body);
}

TEST(AppWindow, OpensBrandedWithThePageThatReachesTheCommands) {
  if (testing::no_display_outside_private_session()) GTEST_SKIP() << testing::kNeedsDisplay;
  testing::TempDir temp;
  Runtime runtime;
  auto slot = std::make_shared<std::shared_ptr<App>>();
  shell::ShellOptions options = shell_context(std::nullopt, false);
  options.command_handler = [slot](shell::CommandRequest request) {
    command_handler (*slot)(std::move(request));
  };
  auto created = shell::GtkShell::create(std::move(options));
  ASSERT_TRUE(created.has_value()) << created.error().text();
  std::unique_ptr<shell::GtkShell> gtk = std::move(*created);
  *slot = std::make_shared<App>(*gtk, runtime);
  ASSERT_TRUE(gtk->create_window(main_window_settings()).has_value());
  auto ready = setup_app_with(**slot, SetupInputs{temp.path(), "Brand", baked_config_text(), {}});
  ASSERT_TRUE(ready.has_value()) << ready.error().text();

  WebKitWebView* view = gtk->web_view("main");
  ASSERT_NE(view, nullptr);
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  const nlohmann::ordered_json branding = embedded_branding_of(baked_config_text());
  EXPECT_EQ(std::string(gtk_window_get_title(window)), *project_window_title_of(branding));
  EXPECT_NE(gtk_window_get_icon(window), nullptr) << "the brand's logo";
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  // Both windows leave the frame to the page, which draws the title bar and window buttons.
  EXPECT_FALSE(gtk_window_get_decorated(window));
  ASSERT_TRUE(open_console_window(*gtk).has_value());
  GtkWindow* console = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(gtk->web_view("console"))));
  EXPECT_FALSE(gtk_window_get_decorated(console));
  EXPECT_NE(gtk_window_get_icon(console), nullptr) << "the brand's logo";

  ASSERT_TRUE(pump_until([&] {
    return js(view,
              "return document.readyState === 'complete' && "
              "document.body.innerText.trim().length > 0") == true;
  })) << "the page did not draw";
  Json served = js(view, R"(const r = await fetch('/index.html');
    return { status: r.status, csp: r.headers.get('Content-Security-Policy') };)");
  EXPECT_EQ(served["status"], 200);
  EXPECT_EQ(served["csp"], std::string(assets::content_security_policy()));
  // Compared by content: the page's engine may give the keys back in its own order.
  EXPECT_EQ(
      nlohmann::json::parse(js(view, "return await window.__TESSARON__.invoke('branding')").dump()),
      nlohmann::json::parse(branding.dump()));
  EXPECT_EQ(js(view, "try { await window.__TESSARON__.invoke('nope'); } catch (e) { return e; }"),
            "Command nope not found");

  // Let the page settle, then keep what the player sees.
  pump_until([start = std::chrono::steady_clock::now()] {
    return std::chrono::steady_clock::now() - start > 1s;
  });
  EXPECT_TRUE(
      testing::save_snapshot(view, fs::path(TESSARON_ARTIFACT_DIR) / "app-main-window.png"));

  runtime.stop();
  slot->reset();
  gtk.reset();
}

}  // namespace
}  // namespace tessaron::app
