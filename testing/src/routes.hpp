// Which reply a request gets: scripts, handlers and the built-in routes (Connect methods
// without a script, the object store), and the reply's bytes on the wire.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

// The reply's head and, unless it is read from a file, its body.
struct WireReply {
  std::string bytes;
  std::size_t head_size = 0;
};

WireReply serialize(const Reply& reply);

class Routes {
 public:
  // Fills request.path; answers the reply for it.
  Reply resolve(std::size_t endpoint, const std::string& prefix, const std::string& base_url,
                RecordedRequest& request);

  void script(std::size_t endpoint, std::string method, std::string path,
              std::vector<Reply> replies);
  void handle(std::size_t endpoint, std::string method, std::string path, Handler handler);
  void redirect_chain(std::size_t endpoint, const std::string& base_url, std::string method,
                      std::string path, unsigned hops, std::string final_location, unsigned status);
  void put_object(std::string algorithm, std::string digest, std::string content);

 private:
  struct Script {
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  struct HandlerRoute {
    std::size_t endpoint;
    std::string method;
    std::string path;
    Handler handler;
  };
  using Key = std::tuple<std::size_t, std::string, std::string>;

  Reply object(const RecordedRequest& request) const;

  std::map<Key, Script> scripts_;
  std::vector<HandlerRoute> handlers_;
  std::map<std::string, std::string> objects_;  // "<algorithm>/<digest>" -> content
  unsigned next_chain_ = 1;
};

}  // namespace tessaron::testing
