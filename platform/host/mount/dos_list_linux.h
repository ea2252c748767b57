// The DOS list on Linux: one reading of the mount table.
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

struct libmnt_table;

namespace host {

// True when the path names a block device. Tests give their own, since the
// devices of a captured table need not exist here.
using IsBlockDevice = bool (*)(const char* path);
bool StatIsBlockDevice(const char* path);

class DosListSnapshot {
public:
    // The entries of the types in flags (LDF_DEVICES, LDF_VOLUMES), as
    // LockDosList locks only the lists it is asked for. table may be null: an
    // empty list.
    DosListSnapshot(libmnt_table* table, uint32 flags, IsBlockDevice isBlock = StatIsBlockDevice);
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

// The platform's comparison of a DOS-list name with a searched name.
bool DosNameMatches(const char* entryName, const char* searched);

// The volume name for a mount point; empty for the root, which has none.
std::string VolumeName(const char* mountPoint);

}  // namespace host
