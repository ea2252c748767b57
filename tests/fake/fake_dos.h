// dos in memory, for the programs' unit tests: the real template parser, a
// console that collects what is printed, and a DOS list the test changes
// while the program sleeps, whose notification raises a signal of the fake
// exec. Every call of the DOS list is written to a log ("Lock 9 -> head",
// "Find head CAM 8 -> #1", ...) so that tests can check each call's flags
// and how far a walk goes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dos.h"
#include "fake_exec.h"

namespace fake {

class DOS : public DOSIFace {
public:
    explicit DOS(Exec* exec) : exec_(exec) {}

    // The command line after the program name.
    std::vector<std::string> words;

    // The DOS list in order, as the test arranges it.
    struct Entry {
        int32 type;
        std::string name;
    };
    std::vector<Entry> list;
    // Changes the list as a handler would: with a notification active, the
    // requested signal is raised.
    void Change(const std::function<void(std::vector<Entry>&)>& edit);
    void AddVolume(const std::string& name);
    void RemoveVolume(const std::string& name);

    // Result of a notification request: 0 fails with this IoErr code.
    int32 notifyError = 0;

    std::string output;              // what the console shows
    std::vector<std::string> log;    // DOS-list calls, see above
    // When set, ReadArgs, FreeArgs and PrintFault are written here, for tests
    // that check their order against the calls of other services.
    std::vector<std::string>* trace = nullptr;
    std::vector<int32> notifySignals;  // signal of each request, -1 withdraws
    int lockDepth = 0;
    bool misuse = false;  // an entry used outside the lock, or an unlock too many
    int argsAllocated = 0;  // parse handles not yet freed
    int freeArgsCalls = 0;

    RDArgs* ReadArgs(CONST_STRPTR templ, IPTR* array, RDArgs* args) override;
    void FreeArgs(RDArgs* args) override;
    int32 VPrintf(CONST_STRPTR format, const IPTR* argv) override;
    int32 PutStr(CONST_STRPTR text) override;
    int32 IoErr() override { return ioErr_; }
    int32 SetIoErr(int32 code) override;
    BOOL PrintFault(int32 code, CONST_STRPTR header) override;
    DosList* LockDosList(uint32 flags) override;
    void UnLockDosList(uint32 flags) override;
    DosList* FindDosEntry(const DosList* after, CONST_STRPTR name, uint32 flags) override;
    DosList* NextDosEntry(const DosList* after, uint32 flags) override;
    int32 NotifyDosListChange(Process* process, int32 signal, uint32 reserved) override;

private:
    std::string Label(const DosList* d) const;
    DosList* Walk(const DosList* after, const char* name, uint32 flags);

    Exec* exec_;
    int32 ioErr_ = 0;
    int32 notifySignal_ = -1;
    // The list as locked: nodes[0] is the head token.
    std::vector<DosList> nodes_;
    std::vector<std::string> names_;
};

}  // namespace fake
