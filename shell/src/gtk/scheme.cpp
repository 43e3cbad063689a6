// Our scheme's answers: the page's file for the path, with the policy.
#include <libsoup/soup.h>

#include "gtk/gtk_impl.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::shell::gtk {
namespace log = core::log;
namespace {

// Wraps the text in a G_IO_ERROR of the given code, finishes the request with it, and then frees
// the error, which this function still holds after the request has been finished with it.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new(G_IO_ERROR, code, "%s", text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// Each failure ends the request with an error rather than an empty body. A missing URI, a URI
// outside our scheme, a missing path and an empty lookup all count as not found, before any lookup
// is made.
void serve_scheme_request(WebKitURISchemeRequest* request, const PageFileLookup& files,
                          const std::string& csp) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri == nullptr || !is_own_uri(uri) || path == nullptr || !files) {
    return finish_error(request, G_IO_ERROR_NOT_FOUND,
                        std::string("not found: ") + (uri ? uri : ""));
  }
  // An empty path is looked up as "/", so the scheme's bare root and "/" find the same file.
  auto file = files(*path == '\0' ? "/" : path);
  // The lookup has two ways to come back empty. A lookup that failed is logged and reported as
  // FAILED with its own text. A lookup that ran but found no file is a plain NOT_FOUND and is not
  // logged.
  if (!file) {
    log::error(kLogTarget, "asset cannot be served", log::display("path", path),
               log::display("error", file.error().text()));
    return finish_error(request, G_IO_ERROR_FAILED, file.error().text());
  }
  if (!*file) return finish_error(request, G_IO_ERROR_NOT_FOUND, std::string("not found: ") + uri);
  const PageFile& page = **file;
  const auto size = static_cast<gint64>(page.body.size());
  // g_bytes_new copies the body, so the stream does not depend on the page file's lifetime after
  // this function returns.
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, page.mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", page.mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These three releases drop only this function's own references, and only after the request has
  // been finished with the response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace tessaron::shell::gtk
