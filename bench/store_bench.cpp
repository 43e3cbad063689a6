// The two halves of bench/store_vs_tools.sh that run our code:
//   store_bench place <store folder> <list> <build folder>
//     places every "<path> <object name>" line of <list> with one Placer, as a sync does (and in
//     its order, folder by folder; the targets may exist already: then each is replaced);
//   store_bench hash <algo> <file>
//     streams <file> through ObjectHasher (algo 0 BLAKE3, 2 SHA-256, 3 SHA-1) and prints the
//     digest.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/core/store/placement.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::core;

int place(const fs::path& store, const fs::path& list, const fs::path& profile) {
  std::ifstream in(list);
  std::vector<std::pair<std::string, std::string>> files;
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos)
      files.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  fs::create_directories(profile);
  // In the order a sync places them.
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.first);
  Placer placer(profile, store);
  for (const std::size_t index : placement_order(paths)) {
    const auto& [path, name] = files[index];
    auto placed = placer.link(store / name, profile / path, false);
    if (!placed || *placed != Placement::Hardlink) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(),
                   placed ? "copied, not linked" : placed.error().display().c_str());
      return 1;
    }
  }
  return 0;
}

int hash(std::int32_t algo, const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  ObjectHasher hasher = new_object_hasher(algo);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return 1;
    if (n == 0) break;
    update_object_hasher(hasher, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  std::printf("%s\n", finish_object_hasher(std::move(hasher)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "place") return place(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "hash") return hash(std::atoi(args[1].c_str()), args[2]);
  std::fprintf(stderr, "usage: store_bench place <store> <list> <build> | hash <algo> <file>\n");
  return 2;
}
