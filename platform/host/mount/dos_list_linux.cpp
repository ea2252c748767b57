#include "dos_list_linux.h"

#include <fcntl.h>
#include <libmount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace host {

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

bool DosNameMatches(const char* entryName, const char* searched) {
    size_t n = std::strlen(searched);
    if (n > 0 && searched[n - 1] == ':') --n;
    if (std::strlen(entryName) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (FoldAscii(entryName[i]) != FoldAscii(searched[i])) return false;
    return true;
}

std::string VolumeName(const char* mountPoint) { return LastComponent(mountPoint); }

DosListSnapshot::DosListSnapshot(const std::string& table, uint32 flags, IsBlockDevice isBlock) {
    head_.dol_Type = -1;  // no entry type: the token is never a match
    head_.dol_Name = "";
    libmnt_table* parsed = table.empty() ? nullptr : mnt_new_table();
    FILE* text = parsed ? fmemopen(const_cast<char*>(table.data()), table.size(), "r") : nullptr;
    // A line libmount cannot make sense of is left out; the rest counts.
    if (text) mnt_table_parse_stream(parsed, text, "mount table");
    if (text) std::fclose(text);
    libmnt_iter* it = parsed ? mnt_new_iter(MNT_ITER_FORWARD) : nullptr;
    libmnt_fs* fs = nullptr;
    std::set<std::string> devices;  // a device mounted twice is still one entry
    while (it && mnt_table_next_fs(parsed, it, &fs) == 0) {
        const char* src = mnt_fs_get_srcpath(fs);
        if ((flags & LDF_DEVICES) && src && src[0] == '/' && !mnt_fs_is_pseudofs(fs) &&
            !mnt_fs_is_netfs(fs) && devices.insert(src).second && isBlock(src))
            entries_.push_back({{nullptr, DLT_DEVICE, nullptr}, LastComponent(src)});
        std::string volume = (flags & LDF_VOLUMES) ? VolumeName(mnt_fs_get_target(fs)) : std::string();
        if (!volume.empty()) entries_.push_back({{nullptr, DLT_VOLUME, nullptr}, volume});
    }
    mnt_free_iter(it);
    mnt_unref_table(parsed);
    // Linked only now: until the vector stops growing, nodes and names move.
    DosList* prev = &head_;
    for (Entry& e : entries_) {
        e.node.dol_Name = e.name.c_str();
        prev->dol_Next = &e.node;
        prev = &e.node;
    }
}

int ReadKernelMountTable(std::string* text) {
    int fd = ::open(kKernelMountTable, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Into one buffer that has room for the whole table as last read: the
    // kernel hands a table over a page at a time, and every read of ours
    // takes as much as it gives.
    size_t got = 0;
    int err = 0;
    for (;;) {
        if (text->size() - got < 4096) text->resize(std::max<size_t>(2 * text->size(), 64 * 1024));
        ssize_t n = ::read(fd, &(*text)[got], text->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text->resize(got);
    return err;
}

MountTable::MountTable(Reader reader) : reader_(reader) {}

int MountTable::Refresh() {
    int err = reader_(&fresh_);
    if (err) err = reader_(&fresh_);  // a passing shortage: once more
    if (err) return err;             // the table stays as last read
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
    for (DosList* d = Next(after, flags); d; d = Next(d, flags))
        if (DosNameMatches(d->dol_Name, name)) return d;
    return nullptr;
}

}  // namespace host
