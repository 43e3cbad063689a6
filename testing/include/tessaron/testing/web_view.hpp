// Driving a real WebKitGTK view from a test on the main thread: pumping the main context until
// a condition holds, and running an async function body in the page for its JSON result.
// Header-only; a test that includes it links GTK and WebKitGTK.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace tessaron::testing {

// Runs the default main context until `done` or a generous limit (a guard against hangs, not a
// speed check); false when the limit was reached.
template <class Pred>
bool pump_until(Pred done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `body` as an async function in the page: its result as JSON (null for undefined), or
// {"jsError": <message>} when it throws.
inline nlohmann::json run_in_page(WebKitWebView* view, const std::string& body) {
  struct Call {
    bool done = false;
    nlohmann::json result;
  } call;
  if (view == nullptr) return nlohmann::json{{"jsError", "no view"}};
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          c->result = nlohmann::json{{"jsError", error->message}};
          g_error_free(error);
        } else {
          char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          c->result = text == nullptr ? nlohmann::json(nullptr) : nlohmann::json::parse(text);
          g_free(text);
          g_object_unref(value);
        }
        c->done = true;
      },
      &call);
  EXPECT_TRUE(pump_until([&] { return call.done; })) << body;
  return call.result;
}

// Saves what the view shows as a PNG file (its folder created); false when no snapshot came.
inline bool save_snapshot(WebKitWebView* view, const std::filesystem::path& png) {
  struct Snap {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } snap;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Snap*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      &snap);
  if (!pump_until([&] { return snap.done; }) || snap.surface == nullptr) return false;
  std::filesystem::create_directories(png.parent_path());
  const bool written =
      cairo_surface_write_to_png(snap.surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(snap.surface);
  return written;
}

}  // namespace tessaron::testing
