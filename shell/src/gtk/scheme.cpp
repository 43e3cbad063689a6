// Our scheme's answers: the asset table's entry for the path, decompressed, with the policy.
#include <libsoup/soup.h>

#include "gtk/gtk_impl.hpp"
#include "tessaron/core/log.hpp"

namespace tessaron::shell::gtk {
namespace log = core::log;

void serve_scheme_request(WebKitURISchemeRequest* request, const AssetTable& assets,
                          const std::string& csp) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = uri != nullptr && is_own_uri(uri) && path != nullptr
                           ? assets.lookup(*path == '\0' ? "/" : path)
                           : nullptr;
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto body = asset_body(*asset);
  if (!body) {
    log::error(kLogTarget, "asset cannot be served", log::display("path", path),
               log::display("error", body.error().text()));
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", body.error().text().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace tessaron::shell::gtk
