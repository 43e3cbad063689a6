// Routes the records of GLib, GTK and WebKit's own logging into the launcher's log, so that
// they pass the same filter and reach the same file. Their target is "glib::<log domain>".
#pragma once

namespace tessaron::app {

void route_glib_logs();

}  // namespace tessaron::app
