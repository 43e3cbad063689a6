// The URL rule of the HTTP client and the proxy choice from the environment.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "tessaron/core/service/http_client.hpp"

namespace tessaron::core {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_loopback_host(std::string_view host) {
  const std::string h = lower(host);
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

}  // namespace

std::optional<std::string> refuse_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return "invalid URL: out of memory";
  const std::string text(url);
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
      rc != CURLUE_OK) {
    return std::string("invalid URL: ") + curl_url_strerror(rc);
  }
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) {
    return "invalid URL: no scheme";
  }
  const std::unique_ptr<char, CurlStringDeleter> scheme_part(raw);
  const std::string scheme = lower(raw);
  raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) {
    return "invalid URL: no host";
  }
  const std::unique_ptr<char, CurlStringDeleter> host_part(raw);
  if (scheme == "https") return std::nullopt;
  if (scheme == "http") {
    if (is_loopback_host(raw)) return std::nullopt;
    return "refusing plain http to " + std::string(raw) +
           ": the service is reached over https only (http only on loopback hosts)";
  }
  return "refusing URL scheme \"" + scheme + "\": only https is supported";
}

ProxyChoice proxy_from_environment(
    std::string_view scheme, const std::function<std::optional<std::string>(const char*)>& getenv) {
  const auto either = [&](const char* low, const char* up) -> std::string {
    for (const char* name : {low, up}) {
      if (auto value = getenv(name); value && !value->empty()) return *value;
    }
    return {};
  };
  ProxyChoice choice;
  choice.proxy = lower(scheme) == "https" ? either("https_proxy", "HTTPS_PROXY")
                                          : either("http_proxy", "HTTP_PROXY");
  if (choice.proxy.empty()) choice.proxy = either("all_proxy", "ALL_PROXY");
  choice.no_proxy = either("no_proxy", "NO_PROXY");
  return choice;
}

}  // namespace tessaron::core
