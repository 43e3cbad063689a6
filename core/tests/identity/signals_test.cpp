/*
 * Tests how machine identity signals are cleaned, recognised and gathered. normalize_signal_value
 * keeps ASCII letters and digits in upper case and rejects placeholders. parse_signal_lines turns
 * KEY=VALUE text into typed signals and flags. dedupe_signals caps and sorts the signals per kind,
 * and collect_signals reads a whole fake root built with FactTree. Kinds appear as bare numbers,
 * such as 2 for UUID lines and 14 for HOST lines.
 */
#include "tessaron/core/identity/signals.hpp"

#include <gmock/gmock.h>

#include <filesystem>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
namespace ts = ::tessaron::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every expected signal carries kSignalWeight, so the tables differ only in kind and value.
RawSignal sig(std::uint32_t kind, std::string value) {
  return RawSignal{std::move(value), kind, kSignalWeight};
}

TEST(NormalizeSignalValue, KeepsLettersAndDigitsAndRejectsPlaceholders) {
  // Rules these cases fit: fewer than four surviving characters is rejected (ÅBCD, A-B-C) while
  // four pass; one character repeated throughout is rejected (0000, xxxxxxxx), but one different
  // digit saves the value; placeholder phrases must match the whole normalized value, so To be
  // filled is rejected while To be filled by O.E.M. 2 is kept.
  const struct {
    std::string_view input;
    std::optional<std::string> expected;
  } cases[] = {
      {"  4c4c4544-0042-3510-8052-b4c04f4e3732 \t", "4C4C4544004235108052B4C04F4E3732"},
      {"Intel(R) Core(TM) i5-8400:6", "INTELRCORETMI584006"},
      {"\u00a0d8:9e:f3:12:34:56\u3000", "D89EF3123456"},
      {"Ключ-1234", "1234"},  // letters beyond ASCII are dropped, not transliterated
      {"MEM0GB", "MEM0GB"},
      {"ÅBCD", std::nullopt},  // three ASCII characters remain
      {"A-B-C", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"To Be Filled By O.E.M.", std::nullopt},
      {"Default string", std::nullopt},
      {"System Serial Number", std::nullopt},
      {"Not Applicable", std::nullopt},
      {"None", std::nullopt},
      {"xxxxxxxx", std::nullopt},
      {"00000000-0000-0000-0000-000000000000", std::nullopt},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", std::nullopt},
      {"03000200-0400-0500-0006-000700080009", std::nullopt},
      {"0000", std::nullopt},
      {"ffffffffff", std::nullopt},
      {"0000000000000000000000000000000A", "0000000000000000000000000000000A"},
      {"To be filled", std::nullopt},
      {"To be filled by O.E.M. 2", "TOBEFILLEDBYOEM2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_signal_value(c.input), c.expected) << c.input;
  }
}

TEST(HasVmMarker, FindsHypervisorNamesInAnyCase) {
  // The text is upper-cased before the search, so a long s counts as S, while a Cyrillic
  // look-alike or a no-break space gives no match.
  const struct {
    std::string_view input;
    bool expected;
  } cases[] = {
      {"VMware, Inc.", true},
      {"VMware Virtual Platform", true},
      {"innotek GmbH", true},
      {"VirtualBox", true},
      {"QEMU", true},
      {"Standard PC (Q35 + ICH9, 2009)", false},
      {"Microsoft Corporation Virtual Machine", true},
      {"Xen HVM domU", true},
      {"Parallels Software International Inc.", true},
      {"KVM", true},
      {"Bochs", true},
      {"boch\u017f", true},  // a long s upper-cases to S
      {"Q\u0435MU", false},  // a Cyrillic e is not an E
      {"VIRTUAL\u00a0MACHINE", false},
      {"Dell Inc.", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_vm_marker(c.input), c.expected) << c.input;
  }
}

TEST(ParseSignalLines, ReadsKeyValueLinesIntoSignalsAndFlags) {
  // Conventions pinned here: signals keep input order; spaces around a key are ignored, but the
  // key is otherwise exact and case-sensitive; the value is split at the first = only; unknown
  // keys, lines without = and a missing final newline do no harm. Flag 1 comes once, however many
  // values carry a VM marker. Flag 4 comes, after flag 1, when no UUID or BOARD line has a
  // non-blank value; a BOARD placeholder that yields no signal still counts.
  const struct {
    std::string_view name;
    std::string_view output;
    // MEMBYTES becomes whole GiB rounded down: 1073741823 is 2^30 − 1, so MEM0GB, and 17179869183
    // is 16 × 2^30 − 1, so MEM15GB. A leading + is accepted, while 16 GB and -1 give no signal.
    std::vector<RawSignal> signals;
    std::vector<std::uint32_t> flags;
  } cases[] = {
      {"dashed lower-case uuid with spaces",
       "UUID=  4c4c4544-0042-3510-8052-b4c04f4e3732  \r\n",
       {sig(2, "4C4C4544004235108052B4C04F4E3732")},
       {}},
      {"placeholder board still counts as a hardware id", "BOARD=To be filled by O.E.M.\n", {}, {}},
      {"empty board does not count", "BOARD=\nBOARD=   \n", {}, {4}},
      {"empty output", "", {}, {4}},
      {"vm marker raised once",
       "MODEL=VMware7,1\nVENDOR=VMware, Inc.\nUUID=56 4d 1a 2b\n",
       {sig(2, "564D1A2B")},
       {1}},
      {"innotek vendor", "VENDOR=innotek GmbH\n", {}, {1, 4}},
      {"memory below one gibibyte",
       "MEMBYTES=1073741823\nUUID=AAAA1111\n",
       {sig(13, "MEM0GB"), sig(2, "AAAA1111")},
       {}},
      {"memory just below 16 GiB",
       "MEMBYTES=+17179869183\nBOARD=B1234\n",
       {sig(13, "MEM15GB"), sig(3, "B1234")},
       {}},
      {"memory that is not a number",
       "MEMBYTES=16 GB\nMEMBYTES=-1\nUUID=AAAA1111\n",
       {sig(2, "AAAA1111")},
       {}},
      {"keys are exact and case-sensitive; value split at the first =",
       "uuid=AAAA1111\nHOST=a=b=c=d\n HOST =second-host\nnoequals\nOTHER=x1234\n",
       {sig(14, "ABCD"), sig(14, "SECONDHOST")},
       {4}},
      {"three-character host rejected", "HOST=pc1\nUUID=AAAA1111\n", {sig(2, "AAAA1111")}, {}},
      {"every kind",
       "BIOS=7B5RN23\nMACHINEGUID=3f2a9c1e\nDISK=WD-123\nINSTALL=20230101\nMAC=aa:bb:cc:dd:ee:f0\n"
       "VOLUME=A1B2-C3D4\nGPU=10de:1c82\nCPU=Intel(R) Core(TM) i5-8400:6\nUUID=AAAA1111",
       {sig(5, "7B5RN23"), sig(6, "3F2A9C1E"), sig(7, "WD123"), sig(8, "20230101"),
        sig(9, "AABBCCDDEEF0"), sig(10, "A1B2C3D4"), sig(11, "10DE1C82"),
        sig(12, "INTELRCORETMI584006"), sig(2, "AAAA1111")},
       {}},
  };
  for (const auto& c : cases) {
    std::vector<RawSignal> signals;
    std::vector<std::uint32_t> flags;
    parse_signal_lines(c.output, signals, flags);
    EXPECT_EQ(signals, c.signals) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

TEST(DedupeSignals, FirstOccurrencesWinWithinEachKindsLimit) {
  // Per kind, the first distinct values in input order are kept: two for kinds 7 and 9 and one for
  // kind 14. A repeated value takes no slot, so BBBB2222 survives the second AAAA1111. Only then
  // is the list sorted by kind and value, so DISKAAAA comes before DISKCCCC, and DISKBBBB, the
  // third of its kind, is gone.
  const auto kept = dedupe_signals({
      sig(14, "HOSTONE"),
      sig(7, "DISKCCCC"),
      sig(9, "AAAA1111"),
      sig(7, "DISKAAAA"),
      sig(9, "AAAA1111"),
      sig(7, "DISKBBBB"),
      sig(14, "HOSTTWO"),
      sig(9, "BBBB2222"),
      sig(9, "CCCC3333"),
      sig(2, "UUID1234"),
  });
  EXPECT_THAT(kept, ElementsAre(sig(2, "UUID1234"), sig(7, "DISKAAAA"), sig(7, "DISKCCCC"),
                                sig(9, "AAAA1111"), sig(9, "BBBB2222"), sig(14, "HOSTONE")));
  // Bytewise: a value that is a prefix of another sorts first.
  EXPECT_THAT(dedupe_signals({sig(7, "ABCDE"), sig(7, "ABCD")}),
              ElementsAre(sig(7, "ABCD"), sig(7, "ABCDE")));
}

// A folder that stands for "/" of a computer: files with their content, and links.
class FactTree {
 public:
  // Paths below are joined to this temporary folder, which collect_signals then treats as /.
  const fs::path& root() const { return dir_.path(); }
  FactTree& file(const std::string& path, std::string_view content) {
    ts::write_file(root() / path, content);
    return *this;
  }
  FactTree& link(const std::string& path, const std::string& target) {
    fs::create_directories((root() / path).parent_path());
    // The target is stored as given, so a relative one such as ../../nvme0n1p1 resolves from the
    // link's own folder.
    fs::create_symlink(target, root() / path);
    return *this;
  }
  FactTree& folder(const std::string& path) {
    fs::create_directories(root() / path);
    return *this;
  }

 private:
  ts::TempDir dir_;
};

// Only the first processor's model name and cpu cores reach the CPU signal; Other and 9 are
// ignored.
constexpr std::string_view kCpuInfo =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5-8400 CPU @ "
    "2.80GHz\ncpu cores\t: 6\n\nprocessor\t: 1\nmodel name\t: Other\ncpu cores\t: 9\n\n";

TEST(CollectSignals, ReadsEveryFactOfAPhysicalMachine) {
  FactTree tree;
  tree.file("sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4e3732\n")
      .file("sys/class/dmi/id/product_name", "OptiPlex 7070\n")
      .file("sys/class/dmi/id/sys_vendor", "Dell Inc.\n")
      .file("sys/class/dmi/id/board_serial", "/7B5RN23/CNWS2009B0014S/\n")
      .file("sys/class/dmi/id/product_serial", "7B5RN23\n")
      .file("sys/class/dmi/id/bios_vendor", "Dell Inc.\n")
      .file("etc/machine-id", "3f2a9c1e5b7d4f608a1b2c3d4e5f6071\n")
      .file("proc/sys/kernel/hostname", "workstation-7\n")
      .file("proc/meminfo", "MemTotal:       16318340 kB\nMemFree:         1000 kB\n")
      .file("proc/cpuinfo", kCpuInfo)
      // Disks: loop devices have no serial, USB sticks are removable, the third fixed disk
      // is beyond the limit.
      .file("sys/block/loop0/removable", "0\n")
      .file("sys/block/nvme0n1/removable", "0\n")
      .file("sys/block/nvme0n1/device/serial", "S4EWNX0N123456      \n")
      .file("sys/block/sda/removable", "0\n")
      .file("sys/block/sda/device/wwid", "t10.ATA     Samsung SSD 860 EVO 500GB   S3Z2NB0K1X\n")
      .file("sys/block/sdb/removable", "1\n")
      .file("sys/block/sdb/device/serial", "USB0123456\n")
      .file("sys/block/sdc/removable", "0\n")
      .file("sys/block/sdc/device/serial", "WD-WCC4E1234567\n")
      // The root file system is on nvme0n1p2 (259:2).
      .file("proc/self/mountinfo",
            "22 1 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
            "25 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n")
      .link("dev/disk/by-uuid/A1B2-C3D4", "../../nvme0n1p1")
      .link("dev/disk/by-uuid/0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", "../../nvme0n1p2")
      .file("sys/class/block/nvme0n1p1/dev", "259:1\n")
      .file("sys/class/block/nvme0n1p2/dev", "259:2\n")
      // Network: two PCI adapters, a USB one, and virtual ones without a device.
      .folder("sys/devices/pci0000:00/0000:00:1f.6")
      .folder("sys/devices/pci0000:00/0000:00:1c.0/0000:02:00.0")
      .folder("sys/devices/usb1/1-1/1-1:1.0")
      .link("sys/class/net/eno1/device", "../../../devices/pci0000:00/0000:00:1f.6")
      .file("sys/class/net/eno1/address", "d8:9e:f3:12:34:56\n")
      .link("sys/class/net/wlp2s0/device", "../../../devices/pci0000:00/0000:00:1c.0/0000:02:00.0")
      .file("sys/class/net/wlp2s0/address", "a4:c3:f0:aa:bb:cc\n")
      .link("sys/class/net/enx00e04c112233/device", "../../../devices/usb1/1-1/1-1:1.0")
      .file("sys/class/net/enx00e04c112233/address", "00:e0:4c:11:22:33\n")
      .file("sys/class/net/lo/address", "00:00:00:00:00:00\n")
      .file("sys/class/net/docker0/address", "02:42:ac:11:00:02\n")
      // Graphics: card10 and card2 come after card1 in number order; connectors are skipped.
      .file("sys/class/drm/card10/device/vendor", "0x1002\n")
      .file("sys/class/drm/card10/device/device", "0x73bf\n")
      .file("sys/class/drm/card2/device/vendor", "0x8086\n")
      .file("sys/class/drm/card2/device/device", "0x3e92\n")
      .file("sys/class/drm/card1-HDMI-A-1/device/vendor", "0x1234\n")
      .file("sys/class/drm/card1/device/vendor", "0x10de\n")
      .file("sys/class/drm/card1/device/device", "0x1c82\n");

  const CollectedSignals collected = collect_signals(tree.root());
  EXPECT_THAT(collected.flags, IsEmpty());
  ASSERT_EQ(collected.signals.size(), 14u);
  // Signals come sorted by kind, and kind 8 lands at index 6. Only its tail (the first eight
  // machine-id digits) and its length are checked, because the test does not pin the rest.
  const RawSignal& install = collected.signals[6];
  EXPECT_EQ(install.kind, signal_kind::kInstall);
  EXPECT_TRUE(install.value.ends_with("3F2A9C1E")) << install.value;
  EXPECT_GT(install.value.size(), 9u);
  auto without_install = collected.signals;
  without_install.erase(without_install.begin() + 6);
  // Derivations: the board serial loses its slashes; sda has no serial file, so its wwid is used;
  // eno1 and wlp2s0 give the two MACs, A4C3 before D89E; the volume is the by-uuid link whose
  // partition is 259:2, the mount of /, not the one for /boot/efi; card1 is the GPU, first by
  // number; 16318340 kB is about 15.6 GiB, hence MEM15GB.
  EXPECT_THAT(without_install,
              ElementsAre(sig(2, "4C4C4544004235108052B4C04F4E3732"),
                          sig(3, "7B5RN23CNWS2009B0014S"), sig(5, "7B5RN23"),
                          sig(6, "3F2A9C1E5B7D4F608A1B2C3D4E5F6071"), sig(7, "S4EWNX0N123456"),
                          sig(7, "T10ATASAMSUNGSSD860EVO500GBS3Z2NB0K1X"), sig(9, "A4C3F0AABBCC"),
                          sig(9, "D89EF3123456"), sig(10, "0A1B2C3D4E5F60718293A4B5C6D7E8F9"),
                          sig(11, "10DE1C82"), sig(12, "INTELRCORETMI58400CPU280GHZ6"),
                          sig(13, "MEM15GB"), sig(14, "WORKSTATION7")));
}

TEST(CollectSignals, AVirtualMachineWithoutRootOnlyFilesRaisesFlagsOneAndFour) {
  // As an ordinary user sees a QEMU guest: the UUID and serials are readable by root only.
  FactTree tree;
  tree.file("sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n")
      .file("sys/class/dmi/id/sys_vendor", "QEMU\n")
      .file("sys/class/dmi/id/bios_vendor", "SeaBIOS\n")
      .file("etc/machine-id", "0123456789abcdef0123456789abcdef\n")
      .file("proc/sys/kernel/hostname", "vm-builder\n")
      .file("proc/meminfo", "MemTotal:        4025000 kB\n")
      .file("proc/cpuinfo", "processor\t: 0\nmodel name\t: QEMU Virtual CPU version 2.5+\n")
      .file("sys/block/vda/removable", "0\n")
      .folder("sys/devices/pci0000:00/0000:00:02.0/0000:01:00.0/virtio0")
      .link("sys/class/net/enp1s0/device",
            "../../../devices/pci0000:00/0000:00:02.0/0000:01:00.0/virtio0")
      .file("sys/class/net/enp1s0/address", "52:54:00:12:34:56\n");

  const CollectedSignals collected = collect_signals(tree.root());
  // QEMU in sys_vendor raises the VM flag; with neither product_uuid nor board_serial present, the
  // no-hardware-id flag follows.
  EXPECT_THAT(collected.flags,
              ElementsAre(machine_flag::kVirtualMachine, machine_flag::kNoHardwareId));
  std::vector<std::uint32_t> kinds;
  for (const RawSignal& s : collected.signals) kinds.push_back(s.kind);
  // There is no UUID, board or product serial, no disk serial for vda, no mountinfo for a volume
  // and no DRM card for a GPU, so kinds 2, 3, 5, 7, 10 and 11 are absent. The MAC of the virtio
  // adapter is kept.
  EXPECT_THAT(kinds, ElementsAre(6, 8, 9, 12, 13, 14));
  EXPECT_EQ(collected.signals[2], sig(9, "525400123456"));
  EXPECT_EQ(collected.signals[3], sig(12, "QEMUVIRTUALCPUVERSION251"));  // one processor
  // 4025000 kB is 4,121,600,000 bytes, about 3.84 GiB, rounded down to 3.
  EXPECT_EQ(collected.signals[4], sig(13, "MEM3GB"));
}

TEST(CollectSignals, AFailedCollectionGivesFlagSixAndNoSignals) {
  ts::TempDir dir;
  const CollectedSignals missing = collect_signals(dir.path() / "no-such-root");
  EXPECT_THAT(missing.signals, IsEmpty());
  // Only kIncomplete is raised, with no kNoHardwareId, although no UUID was read.
  EXPECT_THAT(missing.flags, ElementsAre(machine_flag::kIncomplete));

  // One fact that is not UTF-8 spoils the whole output.
  FactTree tree;
  tree.file("sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4e3732\n")
      .file("proc/sys/kernel/hostname", "caf\xe9-pc\n");
  const CollectedSignals not_text = collect_signals(tree.root());
  // The readable UUID is lost along with the rest.
  EXPECT_THAT(not_text.signals, IsEmpty());
  EXPECT_THAT(not_text.flags, ElementsAre(machine_flag::kIncomplete));
}

}  // namespace
}  // namespace tessaron::core
