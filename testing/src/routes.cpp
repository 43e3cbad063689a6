/*
 * Decides which reply each request gets and writes replies as HTTP/1.1 bytes. resolve strips the
 * query and the endpoint prefix, then tries in order: scripted replies keyed by endpoint, method
 * and path; handlers in registration order, matched exactly or by a trailing-* prefix; a Connect
 * 404 for unscripted POSTs to the service; and GET /objects/... from the object store with
 * single-range support. Anything else gets a 404. serialize reports where the head ends so the
 * caller can stream a file body after it, and redirect_chain scripts numbered hops under
 * /__redirect/.
 */
#include "routes.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>

namespace tessaron::testing {
namespace {

// Copies the reply's headers into a probe request so the lookup uses RecordedRequest::header's
// case-insensitive match.
bool has_header(const Reply& reply, std::string_view name) {
  RecordedRequest probe;
  probe.headers = reply.headers;
  return probe.header(name).has_value();
}

Reply not_found() {
  return Reply::raw(404, "not found\n");
}

// Accepts only text made wholly of decimal digits. Empty text, a sign, spaces or trailing
// characters give nullopt, and so does a value that overflows uint64, for which from_chars reports
// result_out_of_range.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool is_hex(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

WireReply serialize(const Reply& reply) {
  namespace http = boost::beast::http;
  WireReply wire;
  std::string& out = wire.bytes;
  out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
        std::string(http::obsolete_reason(http::int_to_status(reply.status))) + "\r\n";
  for (const Header& h : reply.headers) out += h.name + ": " + h.value + "\r\n";
  // Chunked replies get no Content-Length; the blank line that ends the head follows
  // Transfer-Encoding.
  if (reply.chunked) {
    out += "Transfer-Encoding: chunked\r\n\r\n";
    wire.head_size = out.size();
    // The service frames a file's blocks as it reads them.
    if (reply.file_body) return wire;
    // The whole body goes out as one chunk with its size in lowercase hex, so a 300-byte body is
    // framed as "12c\r\n", the body, "\r\n", then "0\r\n\r\n". An empty body sends only the final
    // chunk.
    if (!reply.body.empty()) {
      char size[32];
      const auto end = std::to_chars(size, size + sizeof size, reply.body.size(), 16).ptr;
      out.append(size, end);
      out += "\r\n" + reply.body + "\r\n";
    }
    out += "0\r\n\r\n";
    return wire;
  }
  // A Content-Length already set in the headers is kept as it is. Otherwise declared_length takes
  // precedence over the real size, so a 10-byte body with a declared length of 20 is sent as
  // "Content-Length: 20".
  if (!has_header(reply, "Content-Length")) {
    const std::uint64_t size = reply.file_body ? reply.file_body->size() : reply.body.size();
    out += "Content-Length: " + std::to_string(reply.declared_length.value_or(size)) + "\r\n";
  }
  out += "\r\n";
  wire.head_size = out.size();
  // A file body is not appended; head_size marks where the caller starts streaming the file.
  if (!reply.file_body) out += reply.body;
  return wire;
}

Reply Routes::resolve(std::size_t endpoint, const std::string& prefix, const std::string&,
                      RecordedRequest& request) {
  std::string_view path(request.target);
  // The query is cut off before matching: "/p/x?a=1" with prefix "/p" becomes "/x".
  if (auto query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
  if (!path.starts_with(prefix)) return not_found();
  path.remove_prefix(prefix.size());
  // A target equal to the prefix becomes "/". A remainder without a leading slash, such as "/px"
  // under "/p", gets a 404.
  if (path.empty()) path = "/";
  if (path.front() != '/') return not_found();
  // Stored so that handlers and recorded requests see the path without the prefix or query.
  request.path = std::string(path);

  if (auto it = scripts_.find(Key{endpoint, request.method, request.path}); it != scripts_.end()) {
    Script& s = it->second;
    // Replies are given in order and the last one repeats: with [A, B], the answers are A, B, B
    // and so on. `replies` is never empty, because script() erases a key instead of storing an
    // empty list.
    Reply reply = s.replies[std::min(s.next, s.replies.size() - 1)];
    if (s.next < s.replies.size()) ++s.next;
    return reply;
  }
  // The first handler that matches in registration order answers, and later ones are not tried.
  for (const HandlerRoute& route : handlers_) {
    if (route.endpoint != endpoint || route.method != request.method) continue;
    const bool wildcard = route.path.ends_with('*');
    const std::string_view stem =
        wildcard ? std::string_view(route.path).substr(0, route.path.size() - 1) : route.path;
    if (wildcard ? request.path.starts_with(stem) : request.path == stem) {
      return route.handler(request);
    }
  }
  if (request.method == "POST" && request.path.starts_with(connect_path(""))) {
    return connect_error(404, "unimplemented", "no script for " + request.path);
  }
  if (request.method == "GET" && request.path.starts_with("/objects/")) return object(request);
  return not_found();
}

// Requires /objects/<algorithm>/<aa>/<bb>/<digest>, where aa and bb are the digest's first two
// pairs of characters, as in /objects/x/ab/cd/abcd12. The shards are compared with the digest
// case-sensitively.
Reply Routes::object(const RecordedRequest& request) const {
  // /objects/<algorithm>/<aa>/<bb>/<digest>
  std::vector<std::string_view> parts;
  std::string_view rest =
      std::string_view(request.path).substr(std::string_view("/objects/").size());
  // A trailing slash adds no empty part, so ".../abcd12/" still splits into four parts.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() != 4) return not_found();
  const std::string_view digest = parts[3];
  if (!is_hex(digest) || digest.size() < 4 || parts[1] != digest.substr(0, 2) ||
      parts[2] != digest.substr(2, 2)) {
    return not_found();
  }
  // Looks the object up by the "<algorithm>/<digest>" key that put_object stores.
  auto it = objects_.find(std::string(parts[0]) + "/" + std::string(digest));
  if (it == objects_.end()) return not_found();
  const std::string& content = it->second;
  const auto range = request.header("Range");
  // Without a Range header the whole object is returned with a 200 and Accept-Ranges: bytes.
  if (!range) {
    Reply r = Reply::raw(200, content, "application/octet-stream");
    r.headers.push_back({"Accept-Ranges", "bytes"});
    return r;
  }
  const std::string_view spec(*range);
  const auto dash = spec.find('-');
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;
  // Only "bytes=first-last" and "bytes=first-" are understood. A suffix such as "bytes=-5" has an
  // empty first number, and a list such as "bytes=0-1,3-4" leaves "1,3-4" as the last number, so
  // both get a 400.
  if (spec.starts_with("bytes=") && dash != std::string_view::npos) {
    first = parse_number(spec.substr(6, dash - 6));
    const std::string_view tail = spec.substr(dash + 1);
    // An open end means the last byte. For empty content that is 0, but any start is then at least
    // the size, so the request gets a 416.
    last = tail.empty() ? std::optional<std::uint64_t>(content.empty() ? 0 : content.size() - 1)
                        : parse_number(tail);
  }
  if (!first || !last) return Reply::raw(400, "bad range\n");
  if (*first >= content.size()) {
    Reply r = Reply::raw(416, "");
    r.headers.push_back({"Content-Range", "bytes */" + std::to_string(content.size())});
    return r;
  }
  if (*last < *first) return Reply::raw(400, "bad range\n");
  // The end is clamped to the content: for 10 bytes and "bytes=4-99" the end is 9, the body holds
  // 6 bytes, and Content-Range reads "bytes 4-9/10".
  const std::uint64_t end = std::min<std::uint64_t>(*last, content.size() - 1);
  Reply r = Reply::raw(206, content.substr(*first, end - *first + 1), "application/octet-stream");
  r.headers.push_back({"Content-Range", "bytes " + std::to_string(*first) + "-" +
                                            std::to_string(end) + "/" +
                                            std::to_string(content.size())});
  return r;
}

// An empty list removes the script, so the path falls back to handlers and the built-in routes.
// Otherwise the script is replaced and starts again from its first reply.
void Routes::script(std::size_t endpoint, std::string method, std::string path,
                    std::vector<Reply> replies) {
  if (replies.empty()) {
    scripts_.erase(Key{endpoint, method, path});
    return;
  }
  scripts_[Key{endpoint, std::move(method), std::move(path)}] = Script{std::move(replies), 0};
}

// Handlers are only appended, never replaced, so an earlier handler for the same route keeps
// precedence.
void Routes::handle(std::size_t endpoint, std::string method, std::string path, Handler handler) {
  handlers_.push_back({endpoint, std::move(method), std::move(path), std::move(handler)});
}

// Each call takes a fresh chain number so that hop paths from different chains never collide. With
// hops = 3 from /start the chain runs /start, base/__redirect/c/1, base/__redirect/c/2, then
// final_location; hops = 0 scripts nothing.
void Routes::redirect_chain(std::size_t endpoint, const std::string& base_url, std::string method,
                            std::string path, unsigned hops, std::string final_location,
                            unsigned status) {
  const unsigned chain = next_chain_++;
  const auto hop_path = [&](unsigned k) {
    return "/__redirect/" + std::to_string(chain) + "/" + std::to_string(k);
  };
  std::string from = std::move(path);
  for (unsigned k = 1; k <= hops; ++k) {
    const bool last = k == hops;
    const std::string to = last ? final_location : base_url + hop_path(k);
    script(endpoint, method, from, {Reply::redirect(status, to)});
    // 301, 302 and 303 turn a POST into a GET on the next hop.
    if (k > 1 && method != "GET") script(endpoint, "GET", from, {Reply::redirect(status, to)});
    from = hop_path(k);
  }
}

// Keyed as "<algorithm>/<digest>"; a later put with the same key replaces the content.
void Routes::put_object(std::string algorithm, std::string digest, std::string content) {
  objects_[std::move(algorithm) + "/" + std::move(digest)] = std::move(content);
}

}  // namespace tessaron::testing
