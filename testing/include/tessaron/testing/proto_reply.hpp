// Scripting the test service with libprotobuf messages and reading recorded request bodies
// back with libprotobuf, so integration tests check the launcher's codec against an independent
// implementation. Header-only: a test that includes it links tessaron_proto_ref.
#pragma once

#include <google/protobuf/message_lite.h>

#include <concepts>
#include <optional>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

// 200 "application/proto" with the message as libprotobuf serialises it.
inline Reply reply_with(const google::protobuf::MessageLite& message) {
  return Reply::message(message.SerializeAsString());
}

// The request's body parsed by libprotobuf as M; none when it does not parse.
template <std::derived_from<google::protobuf::MessageLite> M>
std::optional<M> parse_body(const RecordedRequest& request) {
  M message;
  if (!message.ParseFromString(request.body)) return std::nullopt;
  return message;
}

}  // namespace tessaron::testing
