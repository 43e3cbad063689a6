/*
 * Installs a GLib structured log writer that turns each record into one launcher log line. The
 * writer takes the record's GLIB_DOMAIN and MESSAGE fields and maps GLib's level flags onto the
 * launcher's levels. Every record is then reported to GLib as handled.
 */
#include "glib_log.hpp"

#include <glib.h>

#include <cstring>
#include <string>

#include "tessaron/core/base/log.hpp"

namespace tessaron::app {
namespace {

namespace log = core::log;

log::Level level_of(GLogLevelFlags flags) {
  // The most severe flag wins: ERROR|WARNING gives Error, and DEBUG or any other flag falls
  // through to Debug.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) {
  std::string domain;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    if (fields[i].value == nullptr) continue;
    const auto* value = static_cast<const char*>(fields[i].value);
    const std::size_t size =
        fields[i].length < 0 ? std::strlen(value) : static_cast<std::size_t>(fields[i].length);
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain.assign(value, size);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message.assign(value, size);
  }
  // A record of domain "GLib-GIO" goes to target "glib::GLib-GIO", and one with no domain field
  // goes to "glib".
  const std::string target = domain.empty() ? "glib" : "glib::" + domain;
  const log::Level level = level_of(flags);
  // A record the launcher's filter disables is dropped, but it still counts as handled.
  if (log::enabled(level, target)) log::emit(level, target, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs() {
  g_log_set_writer_func(write_record, nullptr, nullptr);
}

}  // namespace tessaron::app
