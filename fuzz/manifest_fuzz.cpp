// Fuzzes decode_manifest against libprotobuf's parse of the same bytes.
#include <cstdint>
#include <span>

#include "differential.hpp"
#include "tessaron/api/v1/manifest.pb.h"
#include "tessaron/core/service/proto/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessaron::fuzz::compare_with_reference<tessaron::core::proto::Manifest,
                                         tessaron::api::v1::Manifest>(std::span(data, size));
  return 0;
}
