#include "mount_table.h"

#include <fcntl.h>
#include <libmount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string_view>

#include "ascii.h"
#include "unique_fd.h"

namespace host {

namespace {

bool TypeWanted(int32 type, uint32 flags) {
    switch (type) {
        case DLT_DEVICE: return flags & LDF_DEVICES;
        case DLT_VOLUME: return flags & LDF_VOLUMES;
        default: return flags & LDF_ASSIGNS;
    }
}

std::string LastComponent(const char* path) {
    std::string p(path ? path : "");
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p.substr(p.rfind('/') + 1);  // npos + 1 == 0: no slash at all
}

}  // namespace

bool StatIsBlockDevice(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

namespace {
// A searched name as the names in the list are written: without its colon.
std::string_view SearchedName(const char* searched) {
    std::string_view name(searched);
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    return name;
}
}  // namespace

bool DosNameMatches(const char* entryName, const char* searched) {
    return shell::EqualNoCase(entryName, SearchedName(searched));
}

std::string VolumeName(const char* mountPoint) { return LastComponent(mountPoint); }

namespace {

// What the DOS list takes from one filesystem of libmount's.
MountLine LineOf(libmnt_fs* fs, size_t size) {
    MountLine line;
    line.size = size;
    line.entry = true;
    line.volume = VolumeName(mnt_fs_get_target(fs));
    const char* src = mnt_fs_get_srcpath(fs);
    if (src && src[0] == '/' && !mnt_fs_is_pseudofs(fs) && !mnt_fs_is_netfs(fs)) line.device = src;
    return line;
}

// The filesystems libmount makes of text[begin, end), in order; false when
// it could not parse (no memory), rather than when a line makes no sense.
bool ParseWith(libmnt_table* table, const std::string& text, size_t begin, size_t end,
               std::vector<libmnt_fs*>* found) {
    found->clear();
    mnt_reset_table(table);
    if (end == begin) return true;
    FILE* stream = fmemopen(const_cast<char*>(text.data() + begin), end - begin, "r");
    if (!stream) return false;
    // A line libmount cannot make sense of is left out; the rest counts.
    int rc = mnt_table_parse_stream(table, stream, "mount table");
    std::fclose(stream);
    libmnt_iter* it = rc == 0 ? mnt_new_iter(MNT_ITER_FORWARD) : nullptr;
    libmnt_fs* fs = nullptr;
    while (it && mnt_table_next_fs(table, it, &fs) == 0) found->push_back(fs);
    mnt_free_iter(it);
    return it != nullptr;
}

// One MountLine for each line of text[begin, end), parsed by libmount into
// *lines; false when libmount could not parse them.
bool ParseLines(const std::string& text, size_t begin, size_t end, std::vector<MountLine>* lines) {
    std::vector<size_t> sizes;
    for (size_t at = begin; at < end;) {
        size_t stop = text.find('\n', at);
        stop = stop == std::string::npos || stop >= end ? end : stop + 1;
        sizes.push_back(stop - at);
        at = stop;
    }
    lines->assign(sizes.size(), MountLine());
    if (sizes.empty()) return true;
    libmnt_table* table = mnt_new_table();
    if (!table) return false;
    std::vector<libmnt_fs*> found;
    bool ok = ParseWith(table, text, begin, end, &found);
    if (ok && found.size() == sizes.size()) {
        // A line makes one filesystem at most: each line made its own.
        for (size_t i = 0; i < sizes.size(); ++i) (*lines)[i] = LineOf(found[i], sizes[i]);
    } else if (ok) {
        // Some line made none: which one, only the lines one by one tell.
        size_t at = begin;
        for (size_t i = 0; ok && i < sizes.size(); at += sizes[i++]) {
            ok = ParseWith(table, text, at, at + sizes[i], &found);
            (*lines)[i].size = sizes[i];
            if (!found.empty()) (*lines)[i] = LineOf(found[0], sizes[i]);
        }
    }
    mnt_unref_table(table);
    return ok;
}

bool LineStart(const std::string& text, size_t at) { return at == 0 || text[at - 1] == '\n'; }

// The bytes that a and b share at their start (CommonStart) or before their
// ends (CommonEnd), of at most n. A block at a time: a table of some
// thousand mounts is megabytes, and all of it is compared at every pass.
constexpr size_t kBlock = 4096;

size_t CommonStart(const char* a, const char* b, size_t n) {
    size_t i = 0;
    while (n - i >= kBlock && std::memcmp(a + i, b + i, kBlock) == 0) i += kBlock;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

size_t CommonEnd(const char* aEnd, const char* bEnd, size_t n) {
    size_t i = 0;
    while (n - i >= kBlock && std::memcmp(aEnd - i - kBlock, bEnd - i - kBlock, kBlock) == 0) i += kBlock;
    while (i < n && aEnd[-1 - static_cast<std::ptrdiff_t>(i)] == bEnd[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
    return i;
}

}  // namespace

bool MountLines::Update(const std::string& old, const std::string& text) {
    // The whole lines at the start that both texts share.
    const size_t same = CommonStart(old.data(), text.data(), std::min(old.size(), text.size()));
    size_t head = text.rfind('\n', same == 0 ? std::string::npos : same - 1);
    head = same == 0 || head == std::string::npos ? 0 : head + 1;
    // And at the end, where they do not overlap the start in either.
    const size_t room = std::min(old.size(), text.size()) - head;
    size_t tail = CommonEnd(old.data() + old.size(), text.data() + text.size(), room);
    if (!LineStart(text, text.size() - tail) || !LineStart(old, old.size() - tail)) {
        // Into the next line: the bytes from here on are the same in both,
        // so a line starts there in both texts.
        size_t nl = text.find('\n', text.size() - tail);
        tail = nl == std::string::npos ? 0 : text.size() - nl - 1;
    }
    size_t headLines = 0, tailLines = 0;
    for (size_t bytes = 0; bytes < head && headLines < lines_.size();) bytes += lines_[headLines++].size;
    for (size_t bytes = 0; bytes < tail && headLines + tailLines < lines_.size();)
        bytes += lines_[lines_.size() - 1 - tailLines++].size;
    std::vector<MountLine> middle;
    if (!ParseLines(text, head, text.size() - tail, &middle)) return false;
    parsed_ = middle.size();
    auto from = lines_.begin() + static_cast<std::ptrdiff_t>(headLines);
    from = lines_.erase(from, lines_.end() - static_cast<std::ptrdiff_t>(tailLines));
    lines_.insert(from, std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
    return true;
}

DosListSnapshot::DosListSnapshot(const std::string& table, uint32 flags, IsBlockDevice isBlock) {
    own_.Update("", table);  // what libmount could not parse is left out
    Build(own_.Lines(), flags, isBlock);
}

DosListSnapshot::DosListSnapshot(const std::vector<MountLine>& lines, uint32 flags, IsBlockDevice isBlock) {
    Build(lines, flags, isBlock);
}

void DosListSnapshot::Build(const std::vector<MountLine>& lines, uint32 flags, IsBlockDevice isBlock) {
    head_.dol_Type = -1;  // no entry type: the token is never a match
    head_.dol_Name = "";
    // Room for every entry at once: the nodes are linked by their addresses,
    // so none may move once linked. A volume's name is its line's; only a
    // device's is made here, and kept where it does not move either.
    entries_.reserve(lines.size() * ((flags & LDF_DEVICES) ? 2 : 1));
    std::set<std::string> devices;  // a device mounted twice is still one entry
    DosList* prev = &head_;
    auto add = [&](int32 type, const char* name) {
        entries_.push_back({nullptr, type, name});
        prev->dol_Next = &entries_.back();
        prev = &entries_.back();
    };
    for (const MountLine& line : lines) {
        if (!line.entry) continue;
        if ((flags & LDF_DEVICES) && !line.device.empty() && devices.insert(line.device).second &&
            isBlock(line.device.c_str()))
            add(DLT_DEVICE, deviceNames_.emplace_back(LastComponent(line.device.c_str())).c_str());
        if ((flags & LDF_VOLUMES) && !line.volume.empty()) add(DLT_VOLUME, line.volume.c_str());
    }
}

int ReadKernelMountTable(std::string* text) {
    UniqueFd fd(::open(kKernelMountTable, O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    // The kernel hands the table over about a page at a time, whatever the
    // room offered. Each piece is appended to the text, which keeps its
    // room from the last reading: growing a string to read into it directly
    // would first fill the new room with zeros, at every reading.
    text->clear();
    char piece[64 * 1024];
    int err = 0;
    for (;;) {
        ssize_t n = ::read(fd.Get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        text->append(piece, static_cast<size_t>(n));
    }
    return err;
}

MountTable::MountTable(Reader reader) : reader_(reader) {}

int MountTable::Refresh() {
    int err = reader_(&fresh_);
    if (err) err = reader_(&fresh_);  // a passing shortage: once more
    if (err) return err;             // the table stays as last read
    // A reading libmount could not parse counts as one that failed.
    if (!lines_.Update(text_, fresh_)) return ENOMEM;
    text_.swap(fresh_);
    known_ = true;
    return 0;
}

DosList* DosListSnapshot::Next(const DosList* after, uint32 flags) const {
    for (DosList* d = after ? after->dol_Next : nullptr; d; d = d->dol_Next)
        if (TypeWanted(d->dol_Type, flags)) return d;
    return nullptr;
}

DosList* DosListSnapshot::Find(const DosList* after, const char* name, uint32 flags) const {
    if (!name) return nullptr;
    const std::string_view searched = SearchedName(name);
    for (DosList* d = Next(after, flags); d; d = Next(d, flags))
        if (shell::EqualNoCase(d->dol_Name, searched)) return d;
    return nullptr;
}

}  // namespace host
