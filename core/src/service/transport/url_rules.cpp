// The URL rule of the HTTP client and the proxy choice from the environment.
#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string>

#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/service/http_client.hpp"

namespace tessaron::core {
namespace {

bool is_loopback_host(std::string_view host) {
  const std::string h = ascii_lower(host);
  if (h == "localhost" || h == "[::1]") return true;
  // 127.0.0.0/8 in dotted-quad form (curl's URL parser has normalised other IPv4 spellings).
  if (!h.starts_with("127.")) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;
};

// Parses with curl's URL API and returns the scheme lowercased and the host as curl reports it;
// each curl-allocated string is owned by a unique_ptr, so it is freed on every return path.
Result<UrlParts> url_parts(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return fail(CoreError::transport("invalid URL: out of memory"));
  const std::string text(url);
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
      rc != CURLUE_OK) {
    return fail(CoreError::transport(std::string("invalid URL: ") + curl_url_strerror(rc)));
  }
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) {
    return fail(CoreError::transport("invalid URL: no scheme"));
  }
  const std::unique_ptr<char, CurlStringDeleter> scheme(raw);
  // The scheme pointer is already owned by the guard above, so raw is reset before it receives the
  // host.
  raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) {
    return fail(CoreError::transport("invalid URL: no host"));
  }
  const std::unique_ptr<char, CurlStringDeleter> host(raw);
  return UrlParts{ascii_lower(scheme.get()), host.get()};
}

Result<UrlParts> checked_parts(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts) return parts;
  if (parts->scheme == "https") return parts;
  if (parts->scheme == "http") {
    if (is_loopback_host(parts->host)) return parts;
    return fail(CoreError::transport(
        "refusing plain http to " + parts->host +
        ": the service is reached over https only (http only on loopback hosts)"));
  }
  return fail(CoreError::transport("refusing URL scheme \"" + parts->scheme +
                                   "\": only https is supported"));
}

}  // namespace

Result<void> check_url(std::string_view url) {
  auto parts = checked_parts(url);
  // Only the verdict is kept; the parsed parts are discarded.
  if (!parts) return fail(std::move(parts.error()));
  return {};
}

Result<void> check_redirect(std::string_view from, std::string_view to) {
  auto target = checked_parts(to);
  if (!target) return fail(std::move(target.error()));
  // An https target has already passed the scheme rule, so it is allowed whatever the origin was.
  if (target->scheme != "http") return {};
  // A plain-http target is only ever a loopback host: it is allowed when the request was
  // already plain http on loopback, never from https (a remote service could otherwise point
  // the launcher's requests, with their headers and bodies, at local services).
  auto origin = url_parts(from);
  // If the origin cannot be parsed, the http target is refused.
  if (origin && origin->scheme == "http" && is_loopback_host(origin->host)) return {};
  return fail(CoreError::transport("refusing a redirect from https to plain http " + target->host));
}

ProxyChoice proxy_from_environment(
    std::string_view scheme, const std::function<std::optional<std::string>(const char*)>& getenv) {
  // The lowercase name is tried before the uppercase one, and a set but empty variable counts as
  // unset, so with http_proxy="" and HTTP_PROXY="p:3128" the result is "p:3128".
  const auto either = [&](const char* low, const char* up) -> std::string {
    for (const char* name : {low, up}) {
      if (auto value = getenv(name); value && !value->empty()) return *value;
    }
    return {};
  };
  ProxyChoice choice;
  // The scheme is compared without regard to case; every scheme other than https uses the http
  // variables.
  choice.proxy = ascii_lower(scheme) == "https" ? either("https_proxy", "HTTPS_PROXY")
                                                : either("http_proxy", "HTTP_PROXY");
  // all_proxy is consulted only when the scheme-specific pair gave nothing; no_proxy is read
  // independently and is returned even when no proxy is set.
  if (choice.proxy.empty()) choice.proxy = either("all_proxy", "ALL_PROXY");
  choice.no_proxy = either("no_proxy", "NO_PROXY");
  return choice;
}

}  // namespace tessaron::core
