// Differential check against libprotobuf for one input: our re-encoding of whatever our decoder
// accepts must parse in libprotobuf, and when libprotobuf accepts the input too, to the same
// message (its unknown fields aside). libprotobuf may refuse inputs that the contract accepts
// (a field key written as an overlong varint of more than five bytes, for one), so a refusal
// alone is no difference. A difference aborts, so libFuzzer keeps the input.
#pragma once

#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "tessaron/core/service/proto/wire.hpp"

namespace tessaron::fuzz {

template <class Ours, class Reference>
void compare_with_reference(std::span<const std::uint8_t> body) {
  auto decoded = core::proto::decode_message<Ours>(body);
  if (!decoded) return;
  const core::proto::Bytes encoded = core::proto::encode_message(*decoded);
  Reference again;
  if (!again.ParseFromArray(encoded.data(), static_cast<int>(encoded.size()))) std::abort();
  Reference reference;
  if (reference.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    reference.DiscardUnknownFields();
    if (!google::protobuf::util::MessageDifferencer::Equals(reference, again)) std::abort();
  }
  // Our own round trip is exact.
  auto twice = core::proto::decode_message<Ours>(encoded);
  if (!twice || !(*twice == *decoded)) std::abort();
}

}  // namespace tessaron::fuzz
