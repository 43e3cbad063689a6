// Fuzzes the decoders of the service's response messages and of the release description. The
// first byte picks the decoder; the rest is the body. Whatever decodes must survive a round
// trip through our encoder unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tessaron/core/proto/service_messages.hpp"

namespace {

using namespace tessaron::core::proto;

template <class M>
void round_trip(std::span<const std::uint8_t> body) {
  auto decoded = decode_message<M>(body);
  if (!decoded) return;
  const Bytes encoded = encode_message(*decoded);
  auto again = decode_message<M>(encoded);
  if (!again || !(*again == *decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  switch (data[0] % 11) {
    case 0: round_trip<LoginResponse>(body); break;
    case 1: round_trip<GetChallengeResponse>(body); break;
    case 2: round_trip<ReportMachineResponse>(body); break;
    case 3: round_trip<RefreshResponse>(body); break;
    case 4: round_trip<ListProfilesResponse>(body); break;
    case 5: round_trip<GetManifestResponse>(body); break;
    case 6: round_trip<CheckUpdateResponse>(body); break;
    case 7: round_trip<GetNewsResponse>(body); break;
    case 8: round_trip<ReportCrashResponse>(body); break;
    case 9: round_trip<ReportLauncherLogResponse>(body); break;
    default: round_trip<LauncherRelease>(body); break;
  }
  return 0;
}
