/*
 * Checks that is_page_uri accepts the app origin with or without a path, query or fragment, and
 * rejects look-alike hosts, ports, userinfo, other schemes, the empty string and the upper-case
 * spelling.
 */
#include <gtest/gtest.h>

#include "tessaron/shell/gtk_shell.hpp"

namespace tessaron::shell {
namespace {

// The check behind both the navigation lock and the command bridge.
TEST(PageUri, OnlyOurOriginIsOurs) {
  for (std::string_view ours : {"tessaron://app", "tessaron://app/", "tessaron://app/index.html",
                                "tessaron://app/settings?x=1#y"}) {
    // Streaming the URI into the failure message names the case that failed.
    EXPECT_TRUE(is_page_uri(ours)) << ours;
  }
  for (std::string_view foreign :
       {"tessaron://app.evil.example/index.html", "tessaron://apps/", "tessaron://app:8080/",
        "tessaron://app@evil/", "https://app/", "http://tessaron://app/", "about:blank",
        "file:///etc/passwd", "data:text/html,x", "", "TESSARON://APP/"}) {
    EXPECT_FALSE(is_page_uri(foreign)) << foreign;
  }
}

}  // namespace
}  // namespace tessaron::shell
