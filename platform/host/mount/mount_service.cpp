// The DOS list of the Linux host: the mount table as the list of volumes and
// a libmount monitor as its change notification, plugged into the shell's
// IDOS while the program runs.
//
// LockDosList reads the mount table afresh and UnLockDosList drops that
// reading, so the list cannot change while it is locked; a reading that
// fails leaves the list as it was last read (see MountTable). A change of the
// kernel's mount table wakes Wait through the monitor's descriptor and sets
// the requested signal; the wake-up only says "look again", the truth is the
// next reading.
#include <libmount.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "mount_table.h"
#include "faults.h"
#include "host.h"

namespace host {

namespace {

class MountMonitor : public WaitSource {
public:
    ~MountMonitor() override { mnt_unref_monitor(monitor_); }

    // 0, or an errno (libmount gives them negated).
    int Start() {
        monitor_ = mnt_new_monitor();
        if (!monitor_) return ENOMEM;
        int rc = mnt_monitor_enable_kernel(monitor_, 1);
        if (rc < 0) return -rc;
        fd_ = mnt_monitor_get_fd(monitor_);
        return fd_ < 0 ? -fd_ : 0;
    }
    void SetSignals(uint32 bits) { bits_ = bits; }

    int Fd() override { return fd_; }
    void Ready() override { Drain(); }
    // Also before every sleep: a change that came while the program was busy
    // must be seen together with a break that came after it, so that the
    // pass for it still runs before the program ends.
    void Prepare() override { Drain(); }

private:
    void Drain() {
        bool changed = false;
        while (mnt_monitor_next_change(monitor_, nullptr, nullptr) == 0) changed = true;
        if (changed) RaiseSignals(bits_);
    }

    libmnt_monitor* monitor_ = nullptr;
    int fd_ = -1;
    uint32 bits_ = 0;
};

class MountDosList : public DosListSource {
public:
    ~MountDosList() override { StopMonitor(); }

    DosList* Lock(uint32 flags) override {
        if (locks_++ == 0) {
            table_.Refresh();  // when it fails, the list is as last read
            snapshot_ = std::make_unique<DosListSnapshot>(table_.Lines(), flags);
        }
        return snapshot_->Head();
    }
    void UnLock(uint32) override {
        if (locks_ > 0 && --locks_ == 0) snapshot_.reset();
    }
    DosList* Find(const DosList* after, CONST_STRPTR name, uint32 flags) override {
        return snapshot_ ? snapshot_->Find(after, name, flags) : nullptr;
    }
    DosList* Next(const DosList* after, uint32 flags) override {
        return snapshot_ ? snapshot_->Next(after, flags) : nullptr;
    }

    int32 Notify(int32 signal) override {
        if (signal < 0) {
            StopMonitor();
            return 0;
        }
        if (signal > 31) return ERROR_BAD_NUMBER;
        if (!monitor_) {
            auto monitor = std::make_unique<MountMonitor>();
            if (int err = monitor->Start()) return shell::ErrorFromErrno(err);
            // Read once the watch is on, so that no change falls between
            // the two: from here on there is a last good list. A table that
            // cannot be read even now makes the request fail.
            if (!table_.Known())
                if (int err = table_.Refresh()) return shell::ErrorFromErrno(err);
            monitor_ = std::move(monitor);
            AddWaitSource(monitor_.get());
        }
        monitor_->SetSignals(1u << signal);
        return 0;
    }

private:
    void StopMonitor() {
        if (monitor_) RemoveWaitSource(monitor_.get());
        monitor_.reset();
    }

    int locks_ = 0;
    MountTable table_;
    std::unique_ptr<DosListSnapshot> snapshot_;
    std::unique_ptr<MountMonitor> monitor_;
};

// The DOS list while a program runs, plugged in after the shell, whose IDOS
// takes it as its source, and exec, whose Wait the monitor joins.
class DosListService final : public OpenService {
public:
    DosListService() { SetDosListSource(&list_); }
    ~DosListService() override { SetDosListSource(nullptr); }

private:
    MountDosList list_;
};

std::unique_ptr<OpenService> OpenDosList() { return std::make_unique<DosListService>(); }

}  // namespace

const Service kDosList = {"DOS list", OpenDosList};

}  // namespace host
