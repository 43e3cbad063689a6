// Verification of a placed build against its record, and the discard of what no longer
// matches, so that the next sync downloads and places those files again.
//
// Verification only reads. Every recorded path is resolved beneath the build folder without
// following a link (tessaron/platform/beneath.hpp): a link anywhere on the way makes the file
// broken and is never read through. Files are hashed as they are read, in blocks, so that a
// file of several GiB needs no more memory than a small one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// Quick hashes only the files that code is loaded from (see hashing_due); full hashes every
// checked file.
enum class VerifyMode : std::uint8_t { Quick = 0, Full = 1 };

// Recorded paths of files that no longer match, in ascending byte order.
using BrokenList = std::vector<std::string>;

// Whether `mode` reads the content of the file at `path`: always in full mode; in quick mode
// only when the path ends with ".jar", ".dll", ".so" or ".dylib", ignoring ASCII letter case.
[[nodiscard]] bool hashing_due(VerifyMode mode, std::string_view path);

// The managed files of the build that no longer match "{state}/installed.json": user files and
// released entries are skipped; a file is broken when it cannot be examined without following a
// link, is not a read-only regular file, lacks the execute bit of an entry recorded
// executable, has another length than a recorded non-zero size, or
// (when hashing is due) cannot be read or has another digest. Several files may be checked at
// once on a bounded set of threads; the result does not depend on it. A missing or invalid
// record means nothing to check; a build folder that cannot be opened while the record names
// files to check is an Io error "open {build}: {e}" (nothing was looked at, so nothing is
// broken).
[[nodiscard]] Result<BrokenList> verify_installed(const std::filesystem::path& build,
                                                  const std::filesystem::path& state,
                                                  VerifyMode mode);

// Removes each listed file from the build folder and, when the record names its object with a
// digest of the right length for its algorithm, that object from the store, whatever the
// file's placement and whether its removal worked. Paths that fail the manifest path rule are
// skipped. Answers the number of build files removed; failed removals are skipped. When the
// build folder cannot be opened nothing is removed, from the build or the store. The record
// and the "unfinished" marker are left as they are.
[[nodiscard]] std::uint64_t discard_broken_files(const std::filesystem::path& build,
                                                 const std::filesystem::path& state,
                                                 const std::filesystem::path& store,
                                                 const BrokenList& broken);

// verify_installed as one job on `pool`: its error, or Io when the job did not complete.
[[nodiscard]] boost::asio::awaitable<Result<BrokenList>> verify_quick_job(
    boost::asio::any_io_executor pool, std::filesystem::path build, std::filesystem::path state);
[[nodiscard]] boost::asio::awaitable<Result<BrokenList>> verify_full_job(
    boost::asio::any_io_executor pool, std::filesystem::path build, std::filesystem::path state);

// The check in `mode` and the discard of what it found, in one job on `pool` (what the game
// launch does in quick mode and repair in full mode): the check's error (then nothing is
// discarded), or Io when the job did not complete.
[[nodiscard]] boost::asio::awaitable<Result<std::uint64_t>> verify_and_discard_job(
    boost::asio::any_io_executor pool, std::filesystem::path build, std::filesystem::path state,
    std::filesystem::path store, VerifyMode mode);

}  // namespace tessaron::core
