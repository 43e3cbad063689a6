/*
 * Checks that GLib messages, once route_glib_logs is installed, go through the launcher's log
 * filter with the target glib::<domain>, with their printf arguments formatted.
 */
#include "glib_log.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "tessaron/core/base/log.hpp"

namespace tessaron::app {
namespace {

TEST(GlibLog, PlatformRecordsPassOurFilterWithTheirDomainAsTarget) {
  route_glib_logs();  // once per process
  core::log::CaptureScope capture("warn,glib::Quiet=error");
  g_log("Test-Domain", G_LOG_LEVEL_WARNING, "отказ %d", 7);
  // Of the four messages only two pass: the debug message is below warn, and Quiet's warning is
  // below its error threshold, while Quiet's critical passes as Error.
  g_log("Test-Domain", G_LOG_LEVEL_DEBUG, "too detailed");
  g_log("Quiet", G_LOG_LEVEL_WARNING, "filtered out");
  g_log("Quiet", G_LOG_LEVEL_CRITICAL, "critical");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0],
            (core::log::Record{core::log::Level::Warn, "glib::Test-Domain", "отказ 7", {}}));
  EXPECT_EQ(records[1].level, core::log::Level::Error);
  EXPECT_EQ(records[1].target, "glib::Quiet");
}

}  // namespace
}  // namespace tessaron::app
