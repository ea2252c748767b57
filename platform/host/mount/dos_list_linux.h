// The DOS list on Linux: readings of the mount table, and the list one of
// them makes.
//
// Every mounted filesystem is a volume, named by the last component of its
// mount point (libmount has already decoded the table's escapes, so
// "/media/anna/EOS\040DIGITAL" is the volume "EOS DIGITAL"; desktops mount a
// card under its label, so that is the card's name). A filesystem mounted
// from a block device also makes that device an entry, named like the device
// node ("sdb1"), so that a device named like a volume is a different entry,
// as on the platform. There are no assigns.
//
// Names compare as the platform compares them: ASCII letters in either case,
// and a trailing colon on the searched name is ignored (the platform writes a
// volume as "NAME:"; the names in the list carry none).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dos.h"

namespace host {

// True when the path names a block device. Tests give their own, since the
// devices of a captured table need not exist here.
using IsBlockDevice = bool (*)(const char* path);
bool StatIsBlockDevice(const char* path);

class DosListSnapshot {
public:
    // The entries of the types in flags (LDF_DEVICES, LDF_VOLUMES), as
    // LockDosList locks only the lists it is asked for, from a mount table
    // as text in any format libmount reads (the kernel's, or fstab's). An
    // empty text is an empty list.
    DosListSnapshot(const std::string& table, uint32 flags, IsBlockDevice isBlock = StatIsBlockDevice);
    DosListSnapshot(const DosListSnapshot&) = delete;
    DosListSnapshot& operator=(const DosListSnapshot&) = delete;

    // The token LockDosList hands out: not an entry, only a place to start.
    DosList* Head() { return &head_; }
    // The first entry after `after` whose type is in flags (LDF_DEVICES,
    // LDF_VOLUMES, LDF_ASSIGNS) and, for Find, whose name matches.
    DosList* Find(const DosList* after, const char* name, uint32 flags) const;
    DosList* Next(const DosList* after, uint32 flags) const;

private:
    struct Entry {
        DosList node;
        std::string name;
    };
    std::vector<Entry> entries_;
    DosList head_{};
};

// The kernel's mount table of this process, the source of every reading.
// The short form, not mountinfo: it holds all the list needs (source, mount
// point, type), and a pass costs about half as much to make and to parse,
// which at a few thousand mounts is most of what a pass costs.
inline constexpr char kKernelMountTable[] = "/proc/self/mounts";

// Reads the whole of it into *text: 0, or the errno of a failed reading.
int ReadKernelMountTable(std::string* text);

// The mount table as last read. On the platform the DOS list cannot fail to
// be read; here a reading can (no descriptor left, no memory), and a table
// that cannot be read is not an empty one: taking it for one would report a
// camera as removed that is still mounted. So a failed reading is tried once
// more, and when that fails too the table stays as it was last read.
class MountTable {
public:
    using Reader = int (*)(std::string* text);  // 0, or an errno
    explicit MountTable(Reader reader = ReadKernelMountTable);

    // Reads the table afresh: 0, or the errno of the second failed try.
    int Refresh();
    // True once a reading has succeeded.
    bool Known() const { return known_; }
    const std::string& Text() const { return text_; }

private:
    Reader reader_;
    std::string text_;
    std::string fresh_;  // the next reading goes here first
    bool known_ = false;
};

// The platform's comparison of a DOS-list name with a searched name.
bool DosNameMatches(const char* entryName, const char* searched);

// The volume name for a mount point; empty for the root, which has none.
std::string VolumeName(const char* mountPoint);

}  // namespace host
