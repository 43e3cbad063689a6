// Fuzzes the decoders of the service's response messages, the release description and the
// crash report against libprotobuf. The first byte picks the message; the rest is the body.
#include <cstdint>
#include <span>

#include "differential.hpp"
#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/api/v1/release.pb.h"
#include "tessaron/core/service/proto/service_messages.hpp"

// Each case hands the libprotobuf type of the same name as the reference, and
// compare_with_reference aborts on any difference it finds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ours = tessaron::core::proto;
  namespace pb = tessaron::api::v1;
  using tessaron::fuzz::compare_with_reference;
  // Without this guard, an empty input would have no selector byte, and size - 1 would wrap to the
  // largest size_t.
  if (size == 0) return 0;
  // The selector byte is dropped, so the body may be empty.
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  // Every byte value reaches a case: remainders 0 to 10 each pick one type, and 11 falls to
  // default. For example, byte 23 gives 11 (CrashReport) and byte 12 gives 0 (LoginResponse).
  // Since 256 = 12 × 21 + 4, remainders 0 to 3 are picked by 22 byte values each and the rest by
  // 21.
  switch (data[0] % 12) {
    case 0:
      compare_with_reference<ours::LoginResponse, pb::LoginResponse>(body);
      break;
    case 1:
      compare_with_reference<ours::GetChallengeResponse, pb::GetChallengeResponse>(body);
      break;
    case 2:
      compare_with_reference<ours::ReportMachineResponse, pb::ReportMachineResponse>(body);
      break;
    case 3:
      compare_with_reference<ours::RefreshResponse, pb::RefreshResponse>(body);
      break;
    case 4:
      compare_with_reference<ours::ListProfilesResponse, pb::ListProfilesResponse>(body);
      break;
    case 5:
      compare_with_reference<ours::GetManifestResponse, pb::GetManifestResponse>(body);
      break;
    case 6:
      compare_with_reference<ours::CheckUpdateResponse, pb::CheckUpdateResponse>(body);
      break;
    case 7:
      compare_with_reference<ours::GetNewsResponse, pb::GetNewsResponse>(body);
      break;
    case 8:
      compare_with_reference<ours::ReportCrashResponse, pb::ReportCrashResponse>(body);
      break;
    case 9:
      compare_with_reference<ours::ReportLauncherLogResponse, pb::ReportLauncherLogResponse>(body);
      break;
    case 10:
      compare_with_reference<ours::LauncherRelease, pb::LauncherRelease>(body);
      break;
    default:
      compare_with_reference<ours::CrashReport, pb::CrashReport>(body);
      break;
  }
  return 0;
}
