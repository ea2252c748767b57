// The DOS list that the Linux host builds from a mount table, fed with
// captured tables as text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mount_table.h"

namespace {

// Devices of the captured tables need not exist here: /dev/sd* and
// /dev/mapper/* count as block devices.
bool CapturedBlockDevice(const char* path) {
    return std::strncmp(path, "/dev/sd", 7) == 0 || std::strncmp(path, "/dev/mapper/", 12) == 0;
}

class Snapshot {
public:
    explicit Snapshot(const std::string& text) : list_(new host::DosListSnapshot(text, LDF_ALL, CapturedBlockDevice)) {}
    ~Snapshot() { delete list_; }
    host::DosListSnapshot& operator*() { return *list_; }
    host::DosListSnapshot* operator->() { return list_; }

    // "V:name" / "D:name" for every entry of the types in flags, in order.
    std::vector<std::string> Walk(uint32 flags) {
        std::vector<std::string> out;
        for (DosList* d = list_->Next(list_->Head(), flags); d; d = list_->Next(d, flags))
            out.push_back((d->dol_Type == DLT_VOLUME ? "V:" : "D:") + std::string(d->dol_Name));
        return out;
    }
    int Count(const char* name, uint32 flags) {
        int n = 0;
        for (DosList* d = list_->Find(list_->Head(), name, flags); d; d = list_->Find(d, name, flags)) ++n;
        return n;
    }

private:
    host::DosListSnapshot* list_;
};

// A desktop with a camera card mounted under its label, the label taken from
// the card with its blank escaped, and the same card seen twice.
const char* kDesktop =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw\n"
    "25 22 0:30 / /run/user/1000 rw,nosuid shared:3 - tmpfs tmpfs rw\n"
    "40 22 8:17 / /media/anna/EOS\\040DIGITAL rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
    "41 22 8:17 / /mnt/backup/EOS\\040DIGITAL rw shared:41 - vfat /dev/sdb1 rw\n"
    "42 22 0:44 / /mnt/sdb1 rw shared:42 - tmpfs tmpfs rw\n"
    "43 22 254:0 / /home rw shared:43 - ext4 /dev/mapper/vg-home rw\n";

// A card mounted with an empty source ("mount -t tmpfs '' /media/anna/EOS_DIGITAL"):
// mountinfo keeps the empty field between its two blanks; the short table
// (/proc/self/mounts) loses it, and the mount point would read as the source.
const char* kEmptySource =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "44 22 0:45 / /media/anna/EOS_DIGITAL rw,relatime shared:44 - tmpfs  rw,inode64\n"
    "45 22 0:46 / /mnt/other rw,relatime shared:45 - tmpfs tmpfs rw\n";

TEST(DosListLinux, VolumesAreNamedByTheLastComponentOfTheMountPoint) {
    Snapshot s(kDesktop);
    EXPECT_EQ(s.Walk(LDF_VOLUMES),
              (std::vector<std::string>{"V:proc", "V:dev", "V:1000", "V:EOS DIGITAL", "V:EOS DIGITAL",
                                        "V:sdb1", "V:home"}))
        << "the root has no name, escapes are decoded";
    EXPECT_EQ(s.Walk(LDF_DEVICES), (std::vector<std::string>{"D:sda2", "D:sdb1", "D:vg-home"}))
        << "one device per block device, however often it is mounted";
    EXPECT_EQ(s.Walk(LDF_ASSIGNS), std::vector<std::string>{});
    EXPECT_EQ(s.Walk(LDF_ALL).size(), 10u);
}

TEST(DosListLinux, AnEmptySourceIsNoName) {
    Snapshot s(kEmptySource);
    EXPECT_EQ(s.Walk(LDF_ALL), (std::vector<std::string>{"D:sda2", "V:EOS_DIGITAL", "V:other"}));
    EXPECT_EQ(s.Count("EOS_DIGITAL", LDF_VOLUMES), 1);
    EXPECT_EQ(s.Count("tmpfs", LDF_ALL), 0) << "the filesystem type is no volume";
}

TEST(DosListLinux, FindMatchesOnlyEntriesOfTheWantedTypes) {
    Snapshot s(kDesktop);
    struct Row {
        const char* name;
        uint32 flags;
        int hits;
    } rows[] = {
        {"EOS DIGITAL", LDF_VOLUMES, 2},  // same-named volumes are two entries
        {"sdb1", LDF_VOLUMES, 1},         // the tmpfs on /mnt/sdb1 only
        {"sdb1", LDF_DEVICES, 1},
        {"sdb1", LDF_DEVICES | LDF_VOLUMES, 2},
        {"sda2", LDF_VOLUMES, 0},
        {"tmpfs", LDF_DEVICES, 0},  // no block device, no device entry
        {"udev", LDF_DEVICES, 0},
        {"", LDF_ALL, 0},  // the root has no name to be found by
        {"/", LDF_ALL, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(s.Count(r.name, r.flags), r.hits) << r.name << " " << r.flags;
    EXPECT_EQ(s->Find(s->Head(), nullptr, LDF_ALL), nullptr);
    EXPECT_EQ(s->Next(nullptr, LDF_ALL), nullptr);
}

TEST(DosListLinux, NamesCompareAsThePlatformComparesThem) {
    struct Row {
        const char* entry;
        const char* searched;
        bool match;
    } rows[] = {
        {"EOS_DIGITAL", "EOS_DIGITAL", true},
        {"EOS_DIGITAL", "eos_digital", true},
        {"EOS_DIGITAL", "Eos_Digital:", true},
        {"EOS_DIGITAL", "EOS_DIGITAL::", false},  // one colon ends a volume name, not two
        {"EOS_DIGITAL:", "EOS_DIGITAL:", false},
        {"EOS_DIGITAL:", "EOS_DIGITAL::", true},
        {"EOS_DIGITAL", ":EOS_DIGITAL", false},
        {"EOS_DIGITAL", "EOS_DIGITA", false},
        {"EOS_DIGITA", "EOS_DIGITAL", false},
        {"", ":", true},
        {"K\xc3\x84MERA", "k\xc3\xa4mera", false},  // ASCII letters only
        {"KAMERA[1]", "kamera{1}", false},          // no folding beyond letters
    };
    for (const Row& r : rows) EXPECT_EQ(host::DosNameMatches(r.entry, r.searched), r.match) << r.entry << " / " << r.searched;
}

TEST(DosListLinux, MountTablesInFstabFormatAndOddMountPoints) {
    Snapshot s(
        "/dev/sdc1 /media/cam/ vfat defaults 0 0\n"
        "LABEL=CARD /media/card vfat defaults 0 0\n"
        "tmpfs /mnt/with\\011tab tmpfs defaults 0 0\n"
        "tmpfs relative tmpfs defaults 0 0\n");
    EXPECT_EQ(s.Walk(LDF_ALL),
              (std::vector<std::string>{"D:sdc1", "V:cam", "V:card", "V:with\ttab", "V:relative"}));
}

TEST(DosListLinux, HoldsOnlyTheTypesThatWereLocked) {
    host::DosListSnapshot volumes(kDesktop, LDF_VOLUMES | LDF_READ, CapturedBlockDevice);
    EXPECT_EQ(volumes.Find(volumes.Head(), "sdb1", LDF_ALL)->dol_Type, DLT_VOLUME);
    host::DosListSnapshot devices(kDesktop, LDF_DEVICES | LDF_READ, CapturedBlockDevice);
    EXPECT_EQ(devices.Find(devices.Head(), "EOS DIGITAL", LDF_ALL), nullptr);
    EXPECT_EQ(devices.Find(devices.Head(), "sdb1", LDF_ALL)->dol_Type, DLT_DEVICE);
}

TEST(DosListLinux, NoTableIsAnEmptyList) {
    host::DosListSnapshot empty("", LDF_ALL);
    EXPECT_EQ(empty.Next(empty.Head(), LDF_ALL), nullptr);
    EXPECT_EQ(empty.Find(empty.Head(), "CAM", LDF_ALL), nullptr);
    EXPECT_EQ(empty.Head()->dol_Next, nullptr);
}

// The kernel's table as the host reads it: the whole of it, the same list as
// the table read by other means, also into a text that held a longer one.
TEST(DosListLinux, TheKernelsOwnTable) {
    std::string text(1 << 20, 'x');
    ASSERT_EQ(host::ReadKernelMountTable(&text), 0);
    std::string again;
    {
        FILE* f = std::fopen(host::kKernelMountTable, "re");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) again.append(buf, n);
        std::fclose(f);
    }
    auto volumes = [](const std::string& table) {
        host::DosListSnapshot list(table, LDF_VOLUMES);
        std::vector<std::string> names;
        for (DosList* d = list.Next(list.Head(), LDF_VOLUMES); d; d = list.Next(d, LDF_VOLUMES))
            names.push_back(d->dol_Name);
        return names;
    };
    EXPECT_EQ(text.find('x' + std::string(1000, 'x')), std::string::npos) << "nothing of the old text left";
    EXPECT_FALSE(volumes(text).empty()) << "at least /proc is mounted";
    EXPECT_EQ(volumes(text), volumes(again));
}

// A new reading of the table is parsed only where it differs from the last,
// and the lines come out as a parse of the whole new table gives them.
TEST(DosListLinux, OnlyTheLinesThatChangedAreParsedAgain) {
    const std::string root = "22 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n";
    const std::string proc = "23 22 0:21 / /proc rw shared:12 - proc proc rw\n";
    const std::string card = "40 22 8:17 / /media/anna/EOS\\040DIGITAL rw shared:40 - vfat /dev/sdb1 rw\n";
    const std::string cardEmpty = "40 22 0:45 / /media/anna/EOS_DIGITAL rw shared:40 - tmpfs  rw\n";
    const std::string stick = "41 22 8:33 / /media/anna/STICK rw shared:41 - vfat /dev/sdc1 rw\n";
    const std::string other = "42 22 0:44 / /mnt/other rw shared:42 - tmpfs tmpfs rw\n";
    const std::string other2 = "42 22 0:44 / /mnt/other2 rw shared:42 - tmpfs tmpfs rw\n";
    const std::string junk = "not a line of any mount table\n";
    const std::string base = root + proc + card + stick + other;
    // Longer than the blocks the texts are compared in, so that a change
    // lies beyond the first and before the last.
    std::string many, manyChanged, manyLess;
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(100 + i);
        const std::string fill = n + " 22 0:" + n + " / /mnt/fill/" + n + " rw - tmpfs fill rw\n";
        many += fill;
        manyChanged += i == 150 ? cardEmpty : fill;
        manyLess += i == 150 ? "" : fill;
    }
    struct Row {
        const char* what;
        std::string old, now;
        size_t parsed;
    } rows[] = {
        {"the first reading", "", base, 5},
        {"the same again", base, base, 0},
        {"a mount at the end", base, base + other2, 1},
        {"a mount gone at the end", base + other2, base, 0},
        {"a mount gone in the middle", base, root + proc + stick + other, 0},
        {"a mount gone at the start", base, proc + card + stick + other, 0},
        {"a line changed in the middle", base, root + proc + cardEmpty + stick + other, 1},
        {"a line changed where its end is the same", root + other, root + other2, 1},
        {"the mount point changed at its end only", root + other2 + proc, root + other + proc, 1},
        {"two lines changed far apart", base, root + other2 + card + stick + proc, 4},
        {"every line changed", base, other + stick + card + proc + root, 5},
        {"a line libmount makes nothing of", base, root + proc + junk + stick + other, 1},
        {"such a line among others, read at once", "", root + junk + proc + card, 4},
        {"and that line gone again", root + proc + junk + stick + other, base, 1},
        {"a table without its last line end", base, base + "43 22 0:47 / /mnt/last rw - tmpfs tmpfs rw", 1},
        {"the whole table gone", base, "", 0},
        {"a long table, a line changed in its middle", many, manyChanged, 1},
        {"a long table, a mount gone in its middle", root + many + other, root + manyLess + other, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        host::MountLines lines;
        lines.Update("", r.old);
        lines.Update(r.old, r.now);
        host::MountLines whole;
        whole.Update("", r.now);
        EXPECT_EQ(lines.Lines(), whole.Lines());
        EXPECT_EQ(lines.Parsed(), r.parsed);
        size_t bytes = 0;
        for (const host::MountLine& l : lines.Lines()) bytes += l.size;
        EXPECT_EQ(bytes, r.now.size());
    }
}

// A reading of the table that fails (no descriptor left, say) is tried once
// more; when that fails too, the table stays as it was last read.
std::vector<int> g_results;  // what each reading gives, in turn; 0 reads g_text
std::string g_text;
int g_reads = 0;

int ScriptedReader(std::string* text) {
    int rc = g_reads < static_cast<int>(g_results.size()) ? g_results[static_cast<size_t>(g_reads)] : 0;
    ++g_reads;
    if (rc == 0) *text = g_text;
    else *text = "half a line";  // what a failed reading left behind counts for nothing
    return rc;
}

TEST(DosListLinux, AFailedReadingKeepsTheTableAsLastRead) {
    const std::string card = "40 22 8:17 / /media/anna/EOS_DIGITAL rw - vfat /dev/sdb1 rw\n";
    const std::string stick = "41 22 8:33 / /media/anna/STICK rw - vfat /dev/sdc1 rw\n";
    struct Row {
        const char* what;
        std::vector<int> results;  // of the readings of the second Refresh
        int rc;                    // what that Refresh gives
        int reads;                 // readings it made
        bool fresh;                // the table is the new one
    } rows[] = {
        {"read at once", {0}, 0, 1, true},
        {"read at the second try", {EMFILE, 0}, 0, 2, true},
        {"unreadable twice", {EMFILE, ENOMEM}, ENOMEM, 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        host::MountTable table(ScriptedReader);
        EXPECT_FALSE(table.Known());
        g_results = {EMFILE, EMFILE};
        g_reads = 0;
        EXPECT_EQ(table.Refresh(), EMFILE) << "never read: nothing to keep";
        EXPECT_FALSE(table.Known());
        EXPECT_EQ(table.Text(), "");

        g_results = {0};
        g_text = card;
        g_reads = 0;
        ASSERT_EQ(table.Refresh(), 0);
        ASSERT_TRUE(table.Known());

        g_results = r.results;
        g_text = stick;
        g_reads = 0;
        EXPECT_EQ(table.Refresh(), r.rc);
        EXPECT_EQ(g_reads, r.reads);
        EXPECT_TRUE(table.Known());
        EXPECT_EQ(table.Text(), r.fresh ? stick : card);
        host::DosListSnapshot list(table.Lines(), LDF_VOLUMES);
        EXPECT_EQ(list.Find(list.Head(), "EOS_DIGITAL", LDF_VOLUMES) != nullptr, !r.fresh);
    }
}

}  // namespace
