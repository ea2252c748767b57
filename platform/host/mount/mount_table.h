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

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dos.h"

namespace host {

// True when the path names a block device. Tests give their own, since the
// devices of a captured table need not exist here.
using IsBlockDevice = bool (*)(const char* path);
bool StatIsBlockDevice(const char* path);

// What the DOS list takes from one line of a mount table.
struct MountLine {
    size_t size = 0;      // bytes of the line, its line end included
    bool entry = false;   // libmount made a filesystem of it
    std::string volume;   // the volume name; empty for the root
    std::string device;   // the source, when it may be a block device's node; else empty

    bool operator==(const MountLine& o) const {
        return size == o.size && entry == o.entry && volume == o.volume && device == o.device;
    }
};

// The lines of a mount table as libmount parses them, in any format it reads
// (the kernel's mountinfo, or fstab's). A table changes by a few lines at a
// time while the rest stays as it was, and parsing every field of every line
// costs more than the kernel takes to write them all: so Update parses only
// the lines between the part at the start and the part at the end that the
// new text shares with the old, and keeps the rest as parsed before. Lines
// parsed together or alone give the same result in a table whose lines are
// all of one format, as the kernel's are (libmount guesses the format from
// the first line it is given).
class MountLines {
public:
    // Takes the text of a table, given the text this was last updated with
    // (empty at first). False, with the lines as they were, when libmount
    // could not parse (no memory).
    bool Update(const std::string& old, const std::string& text);
    const std::vector<MountLine>& Lines() const { return lines_; }
    // The lines libmount parsed in the last Update.
    size_t Parsed() const { return parsed_; }

private:
    std::vector<MountLine> lines_;
    size_t parsed_ = 0;
};

class DosListSnapshot {
public:
    // The entries of the types in flags (LDF_DEVICES, LDF_VOLUMES), as
    // LockDosList locks only the lists it is asked for, from a mount table
    // as text (see MountLines), or from its lines as parsed, which must stay
    // as they are while the snapshot lives (the volumes' names are theirs).
    // An empty text is an empty list.
    DosListSnapshot(const std::string& table, uint32 flags, IsBlockDevice isBlock = StatIsBlockDevice);
    DosListSnapshot(const std::vector<MountLine>& lines, uint32 flags, IsBlockDevice isBlock = StatIsBlockDevice);
    DosListSnapshot(const DosListSnapshot&) = delete;
    DosListSnapshot& operator=(const DosListSnapshot&) = delete;

    // The token LockDosList hands out: not an entry, only a place to start.
    DosList* Head() { return &head_; }
    // The first entry after `after` whose type is in flags (LDF_DEVICES,
    // LDF_VOLUMES, LDF_ASSIGNS) and, for Find, whose name matches.
    DosList* Find(const DosList* after, const char* name, uint32 flags) const;
    DosList* Next(const DosList* after, uint32 flags) const;

private:
    void Build(const std::vector<MountLine>& lines, uint32 flags, IsBlockDevice isBlock);
    MountLines own_;                       // the lines of a table given as text
    std::vector<DosList> entries_;         // linked in order, from head_
    std::deque<std::string> deviceNames_;  // deque: a name does not move as more come
    DosList head_{};
};

// The kernel's mount table of this process, the source of every reading.
// mountinfo, not the short form: there every field stands in a place of its
// own, while the short form drops a source that is empty ("mount -t tmpfs ''
// /media/EOS_DIGITAL"), and its mount point then reads as the source.
inline constexpr char kKernelMountTable[] = "/proc/self/mountinfo";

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

    // Reads the table afresh: 0, or the errno of the second failed try
    // (ENOMEM for a reading libmount had no memory to parse).
    int Refresh();
    // True once a reading has succeeded.
    bool Known() const { return known_; }
    const std::string& Text() const { return text_; }
    // The lines of Text() as parsed.
    const std::vector<MountLine>& Lines() const { return lines_.Lines(); }

private:
    Reader reader_;
    std::string text_;
    MountLines lines_;
    std::string fresh_;  // the next reading goes here first
    bool known_ = false;
};

// The platform's comparison of a DOS-list name with a searched name.
bool DosNameMatches(const char* entryName, const char* searched);

// The volume name for a mount point; empty for the root, which has none.
std::string VolumeName(const char* mountPoint);

}  // namespace host
