// Whether this test runs inside the private desktop session of scripts/with-test-env. The tests
// that write to the Secret Service run only there: on any other session bus they would write to
// (and delete from) the keyring of whoever runs them. The tests that open windows skip outside it
// when there is no display at all; inside it a missing display is a fault that fails them.
#pragma once

#include <cstdlib>
#include <string_view>

namespace tessaron::testing {

// The reason a keyring test gives when it skips.
inline constexpr std::string_view kNeedsPrivateSession =
    "touches the Secret Service: runs only inside scripts/with-test-env, whose private D-Bus "
    "session and keyring it uses";

// scripts/with-test-env names the session bus it started in a variable of its own; the bus in
// use must be that one.
inline bool in_private_test_session() {
  const char* ours = std::getenv("TESSARON_TEST_SESSION_BUS");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return ours != nullptr && bus != nullptr && *ours != '\0' && std::string_view(ours) == bus;
}

inline constexpr std::string_view kNeedsDisplay =
    "opens windows and there is no display: run inside scripts/with-test-env (Xvfb)";

inline bool no_display_outside_private_session() {
  return !in_private_test_session() && std::getenv("DISPLAY") == nullptr &&
         std::getenv("WAYLAND_DISPLAY") == nullptr;
}

}  // namespace tessaron::testing
