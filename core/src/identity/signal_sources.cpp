// The Linux sources of the hardware facts, read in-process beneath a root folder: the firmware's
// DMI table, the machine id, the block devices, the network adapters on PCI, the first graphics
// card, the processor, the memory and the host name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/identity/signals.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;

// No fact file is this long; /proc/cpuinfo of a large machine comes closest.
constexpr std::size_t kMaxFactFile = 4 << 20;

std::string_view strip_line_ends(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t' || text.back() == '\0')) {
    text.remove_suffix(1);
  }
  return text;
}

// The content of a file (up to the size limit); none when it cannot be read.
std::optional<std::string> read_fact(const fs::path& path) {
  detail::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  std::string content;
  char chunk[8192];
  while (content.size() < kMaxFactFile) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  return content;
}

// The first line of a one-value file (sysfs attributes, the machine id), trailing space dropped.
std::optional<std::string> read_value(const fs::path& path) {
  auto content = read_fact(path);
  if (!content) return std::nullopt;
  std::string_view text = *content;
  text = text.substr(0, text.find('\n'));
  return std::string(strip_line_ends(text));
}

// The names in a folder, sorted so that the first devices are always the same ones.
std::vector<std::string> sorted_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Lines {
 public:
  void add(std::string_view key, std::string_view value) {
    text_.append(key).append("=").append(value).append("\n");
  }
  // A line only for a value that could be read and is not empty.
  void add_if(std::string_view key, const std::optional<std::string>& value) {
    if (value && !value->empty()) add(key, std::string_view(*value));
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

void add_firmware(Lines& lines, const fs::path& root) {
  const fs::path dmi = root / "sys/class/dmi/id";
  lines.add_if("UUID", read_value(dmi / "product_uuid"));
  lines.add_if("MODEL", read_value(dmi / "product_name"));
  lines.add_if("VENDOR", read_value(dmi / "sys_vendor"));
  lines.add_if("BOARD", read_value(dmi / "board_serial"));
  lines.add_if("BIOS", read_value(dmi / "product_serial"));
  lines.add_if("VENDOR", read_value(dmi / "bios_vendor"));
}

// Fixed disks: every block device that is not removable and whose device reports a serial
// number (or, lacking one, a world-wide name).
void add_disks(Lines& lines, const fs::path& root) {
  const fs::path block = root / "sys/block";
  for (const std::string& name : sorted_entries(block)) {
    const fs::path dev = block / name;
    if (read_value(dev / "removable") == "1") continue;
    for (const fs::path& source : {dev / "device/serial", dev / "device/wwid", dev / "wwid"}) {
      const auto serial = read_value(source);
      if (serial && !serial->empty()) {
        lines.add("DISK", std::string_view(*serial));
        break;
      }
    }
  }
}

// "major:minor" of the device that holds the root file system, from the mount table (the last
// mount on "/" is the one in effect).
std::optional<std::string> root_device_number(const fs::path& root) {
  const auto table = read_fact(root / "proc/self/mountinfo");
  if (!table) return std::nullopt;
  std::optional<std::string> number;
  std::string_view rest = *table;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // id parent major:minor root mount-point ...
    std::string_view fields[5];
    std::string_view cursor = line;
    std::size_t count = 0;
    while (count < 5 && !cursor.empty()) {
      const std::size_t space = cursor.find(' ');
      fields[count++] = cursor.substr(0, space);
      cursor.remove_prefix(space == std::string_view::npos ? cursor.size() : space + 1);
    }
    if (count == 5 && fields[4] == "/") number = std::string(fields[2]);
  }
  return number;
}

// The UUID of the root file system: the link in /dev/disk/by-uuid whose block device has the
// root's device number.
void add_volume(Lines& lines, const fs::path& root) {
  const auto number = root_device_number(root);
  if (!number) return;
  const fs::path by_uuid = root / "dev/disk/by-uuid";
  for (const std::string& uuid : sorted_entries(by_uuid)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(by_uuid / uuid, ec);
    if (ec || target.filename().empty()) continue;
    if (read_value(root / "sys/class/block" / target.filename() / "dev") == *number) {
      lines.add("VOLUME", uuid);
      return;
    }
  }
}

// Whether the device behind a sysfs `device` link lies on the PCI bus.
bool is_pci_device(const fs::path& root, const fs::path& device_link) {
  std::error_code ec;
  const fs::path device = fs::canonical(device_link, ec);
  if (ec) return false;
  const fs::path devices = fs::weakly_canonical(root / "sys/devices", ec);
  if (ec) return false;
  const fs::path relative = device.lexically_relative(devices);
  return !relative.empty() && relative.begin()->string().starts_with("pci");
}

// Network adapters on PCI (wired or wireless cards), by interface name.
void add_network(Lines& lines, const fs::path& root) {
  const fs::path net = root / "sys/class/net";
  for (const std::string& name : sorted_entries(net)) {
    if (!is_pci_device(root, net / name / "device")) continue;
    lines.add_if("MAC", read_value(net / name / "address"));
  }
}

// The first graphics card: "vendor:device" of its PCI ids, without the "0x".
void add_gpu(Lines& lines, const fs::path& root) {
  const fs::path drm = root / "sys/class/drm";
  std::vector<std::pair<unsigned, std::string>> cards;
  for (const std::string& name : sorted_entries(drm)) {
    if (!name.starts_with("card")) continue;
    unsigned number = 0;
    const char* digits = name.data() + 4;
    const auto [end, ec] = std::from_chars(digits, name.data() + name.size(), number);
    if (ec != std::errc{} || end != name.data() + name.size()) continue;  // a connector
    cards.emplace_back(number, name);
  }
  std::sort(cards.begin(), cards.end());
  const auto hex_id = [](std::optional<std::string> id) -> std::optional<std::string> {
    if (id && (id->starts_with("0x") || id->starts_with("0X"))) id->erase(0, 2);
    return id && !id->empty() ? id : std::nullopt;
  };
  for (const auto& [number, name] : cards) {
    const auto vendor = hex_id(read_value(drm / name / "device/vendor"));
    const auto device = hex_id(read_value(drm / name / "device/device"));
    if (!vendor || !device) continue;
    lines.add("GPU", *vendor + ":" + *device);
    return;
  }
}

std::string_view field_value(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return strip_line_ends(value);
}

// Whether a "name<blanks>: value" line is the named field.
bool field_is(std::string_view line, std::string_view name) {
  if (!line.starts_with(name)) return false;
  const std::size_t colon = line.find_first_not_of(" \t", name.size());
  return colon != std::string_view::npos && line[colon] == ':';
}

// The first processor's model name and its core count ("cpu cores"; where the kernel does not
// give it, the number of processors listed).
void add_cpu(Lines& lines, const fs::path& root) {
  const auto info = read_fact(root / "proc/cpuinfo");
  if (!info) return;
  std::string_view rest = *info;
  std::optional<std::string_view> model;
  std::optional<std::string_view> cores;
  unsigned processors = 0;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (field_is(line, "processor")) ++processors;
    if (!model && field_is(line, "model name")) model = field_value(line);
    if (!cores && field_is(line, "cpu cores")) cores = field_value(line);
  }
  if (!model || model->empty()) return;
  const std::string count =
      cores && !cores->empty() ? std::string(*cores) : std::to_string(std::max(processors, 1u));
  lines.add("CPU", std::string(*model) + ":" + count);
}

// Total memory in bytes, from the kernel's count in KiB.
void add_memory(Lines& lines, const fs::path& root) {
  const auto info = read_fact(root / "proc/meminfo");
  if (!info) return;
  std::string_view rest = *info;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!field_is(line, "MemTotal")) continue;
    std::string_view value = field_value(line);
    std::uint64_t kib = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), kib);
    if (ec != std::errc{} || kib > (UINT64_MAX >> 10)) return;
    const std::string_view unit =
        strip_line_ends(std::string_view(ptr, value.data() + value.size()));
    if (unit != " kB") return;
    lines.add("MEMBYTES", std::to_string(kib << 10));
    return;
  }
}

// When this system was installed: the birth time of the machine id (its change time where the
// file system keeps no birth time), with the id's first characters so that two systems
// installed in the same second still differ.
void add_install(Lines& lines, const fs::path& root, const std::optional<std::string>& machine_id) {
  if (!machine_id || machine_id->empty()) return;
  struct statx info {};
  const fs::path file = root / "etc/machine-id";
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_CTIME, &info) != 0) return;
  const std::int64_t seconds =
      (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
  lines.add("INSTALL", std::to_string(seconds) + machine_id->substr(0, 8));
}

}  // namespace

std::optional<std::string> collect_signal_lines(const std::filesystem::path& root) {
  {
    detail::FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return std::nullopt;
  }
  Lines lines;
  add_firmware(lines, root);
  const auto machine_id = read_value(root / "etc/machine-id");
  lines.add_if("HOST", read_value(root / "proc/sys/kernel/hostname"));
  add_memory(lines, root);
  add_disks(lines, root);
  add_volume(lines, root);
  add_network(lines, root);
  add_gpu(lines, root);
  add_cpu(lines, root);
  lines.add_if("MACHINEGUID", machine_id);
  add_install(lines, root, machine_id);
  return lines.take();
}

}  // namespace tessaron::core
