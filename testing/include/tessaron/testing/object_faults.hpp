// Store objects served with scripted faults, one per request of an object in order: wrong
// statuses, bodies cut or reset after some bytes, a stalled body, a Content-Range that does not
// resume, a range ignored, bytes that do not match, a body that is too long. Requests beyond
// the script are answered correctly (200, or 206 for "Range: bytes=n-"). An object is held in
// memory, or served from a file on disk that is read per request, a block at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

struct ObjectFault {
  enum class Kind : std::uint8_t {
    Status,             // answer `status` with a short text body
    ResetAfter,         // the right head, then `bytes` bytes of the body (at most half), a reset
    StallAfterHead,     // the right head, then nothing
    WrongContentRange,  // 206 whose Content-Range starts at byte 0
    IgnoreRange,        // 200 with the whole object
    Chunked,            // 200 with the whole object, chunked (no declared length)
    WrongBytes,         // the right answer with its last byte changed
    TooLong,            // the whole object and one byte more, as a 200
  };
  Kind kind = Kind::Status;
  unsigned status = 503;
  std::uint64_t bytes = 0;
};

class FaultyObjects {
 public:
  // Serves "/objects/*" of `endpoint` from now on.
  FaultyObjects(TestService& service, std::size_t endpoint);

  // `rel` is "{algorithm}/{aa}/{bb}/{hex}".
  void put(const std::string& rel, std::string content);
  // An object read from `file` whenever it is asked for (never held in memory); its size is
  // taken now, so the file must stay as it is while it is served.
  void put_file(const std::string& rel, const std::filesystem::path& file);
  void script(const std::string& rel, std::vector<ObjectFault> faults);
  // GET requests of this object so far.
  std::size_t requests(const std::string& rel) const;

  struct Stored {
    std::string content;
    std::optional<std::filesystem::path> file;  // read from here instead of `content`
    std::uint64_t size = 0;
  };

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, Stored> objects;
    std::map<std::string, std::vector<ObjectFault>> faults;
    std::map<std::string, std::size_t> counts;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tessaron::testing
