// The shell's IDOS: the DOS list comes from the source a host plugs in, and
// an output that cannot be written is told, not taken for written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "faults.h"
#include "shell_dos.h"

namespace {

// A DOS list of one volume that records what reaches it.
struct OneVolume : shell::DosListSource {
    // Find compares its starting point with this node, so a search begun at the list's head finds
    // the volume and one begun at the volume itself ends with null.
    DosList head{nullptr, -1, ""};
    DosList cam{nullptr, DLT_VOLUME, "CAM"};
    std::vector<std::string> calls;
    int32 notifyError = 0;

    OneVolume() { head.dol_Next = &cam; }
    DosList* Lock(uint32 flags) override {
        calls.push_back("Lock " + std::to_string(flags));
        return &head;
    }
    void UnLock(uint32 flags) override { calls.push_back("UnLock " + std::to_string(flags)); }
    DosList* Find(const DosList* after, CONST_STRPTR name, uint32 flags) override {
        calls.push_back("Find " + std::string(name) + " " + std::to_string(flags));
        // The name is only recorded, not compared, so the tests read from calls which name the
        // shell handed over.
        return after == &head ? &cam : nullptr;
    }
    DosList* Next(const DosList* after, uint32 flags) override {
        calls.push_back("Next " + std::to_string(flags));
        return after->dol_Next;
    }
    int32 Notify(int32 signal) override {
        calls.push_back("Notify " + std::to_string(signal));
        return notifyError;
    }
};

TEST(ShellDOS, HandsTheDosListOnToItsSource) {
    shell::ShellDOS dos({});
    OneVolume source;
    dos.SetDosListSource(&source);
    DosList* head = dos.LockDosList(LDF_VOLUMES | LDF_READ);
    EXPECT_EQ(head, &source.head);
    EXPECT_EQ(dos.FindDosEntry(head, "CAM", LDF_VOLUMES), &source.cam);
    EXPECT_EQ(dos.NextDosEntry(&source.cam, LDF_VOLUMES), nullptr);
    dos.UnLockDosList(LDF_VOLUMES | LDF_READ);
    // Nonzero means success here. The signal arrives unchanged, even -1, and the record below has
    // no trace of the first and third arguments.
    EXPECT_NE(dos.NotifyDosListChange(nullptr, 15, 0), 0);
    EXPECT_NE(dos.NotifyDosListChange(nullptr, -1, 0), 0);
    EXPECT_EQ(source.calls, (std::vector<std::string>{"Lock 9", "Find CAM 8", "Next 8", "UnLock 9", "Notify 15",
                                                      "Notify -1"}));

    // A request the source refuses fails with its code for IoErr.
    source.notifyError = ERROR_NO_FREE_STORE;
    EXPECT_EQ(dos.NotifyDosListChange(nullptr, 15, 0), 0);
    EXPECT_EQ(dos.IoErr(), ERROR_NO_FREE_STORE);
}

TEST(ShellDOS, WithoutASourceTheListIsEmptyAndCannotBeWatched) {
    shell::ShellDOS dos({});
    OneVolume source;
    dos.SetDosListSource(&source);
    // The source is plugged in first and then taken out with null, so the empty record at the end
    // proves that the shell has let go of it.
    dos.SetDosListSource(nullptr);
    EXPECT_EQ(dos.LockDosList(LDF_VOLUMES | LDF_READ), nullptr);
    EXPECT_EQ(dos.FindDosEntry(nullptr, "CAM", LDF_VOLUMES), nullptr);
    dos.UnLockDosList(LDF_VOLUMES | LDF_READ);
    EXPECT_EQ(dos.NotifyDosListChange(nullptr, 15, 0), 0);
    EXPECT_EQ(dos.IoErr(), ERROR_ACTION_NOT_KNOWN);
    EXPECT_TRUE(source.calls.empty());
}

// What a failure of Linux says when a program prints its fault text.
TEST(ShellDOS, LinuxErrorsBecomeTheFaultTextsOfWhatHappened) {
    struct Row {
        int err;
        const char* text;
    } rows[] = {
        {EIO, "Datentr\xe4ger nicht lesbar"},
        {ENXIO, "Datentr\xe4ger nicht lesbar"},
        {EACCES, "Lesen nicht erlaubt"},
        {EPERM, "Lesen nicht erlaubt"},
        {ENOENT, "Objekt nicht gefunden"},
        {ENOMEM, "Nicht gen\xfcgend Speicher"},
        {EMFILE, "Nicht gen\xfcgend Speicher"},
        {ENOSPC, "Nicht gen\xfcgend Speicher"},
        {ENOSYS, "Aktion wird nicht unterst\xfctzt"},
    };
    for (const Row& r : rows) EXPECT_EQ(shell::FaultText(shell::ErrorFromErrno(r.err)), r.text) << r.err;
}

// Breaks that never arrive from outside; counts what the console raises.
struct NoBreaks : shell::BreakWatch {
    int raised = 0;
    int Fd() override { return -1; }
    // The break stays pending once raised, as a real one would, so the second lost line meets a
    // break that is already there and must not add another.
    bool CtrlCPending() override { return raised > 0; }
    void RaiseCtrlC() override { ++raised; }
};

// A descriptor for the console's output, and what closes it.
struct Out {
    int fd = -1;
    // Descriptors that have to stay open as long as fd. For the pipe that is read this is the
    // reading end, without which the row would fail with EPIPE.
    std::vector<int> more;
    ~Out() {
        if (fd >= 0) close(fd);
        for (int m : more) close(m);
    }
};

TEST(ShellDOS, AnOutputThatCannotBeWrittenIsLostOnceAndRaisesTheBreak) {
    // A pipe whose reader is gone gives EPIPE only where SIGPIPE is ignored,
    // as a service manager starts programs.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    struct Row {
        const char* what;
        std::function<void(Out*)> open;
        int err;  // 0: everything got out
    } rows[] = {
        {"/dev/full", [](Out* o) { o->fd = open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
        {"a pipe whose reader is gone",
         [](Out* o) {
             int p[2];
             ASSERT_EQ(pipe(p), 0);
             // With the only reading end closed before anything is written, the first write fails.
             close(p[0]);
             o->fd = p[1];
         },
         EPIPE},
        {"a terminal whose other end is closed",
         [](Out* o) {
             int master, slave;
             ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
             close(master);
             o->fd = slave;
         },
         EIO},
        {"a pipe that is read",
         [](Out* o) {
             int p[2];
             ASSERT_EQ(pipe(p), 0);
             o->fd = p[1];
             // Nobody takes the bytes out. Two short lines fit in the pipe's buffer, so the writes
             // succeed without blocking.
             o->more.push_back(p[0]);
         },
         0},
        {"/dev/null", [](Out* o) { o->fd = open("/dev/null", O_WRONLY | O_CLOEXEC); }, 0},
    };
    for (const Row& r : rows) {
        // Declared before the shell and therefore destroyed after it, so the descriptor is still
        // open while the shell is taken down.
        Out out;
        r.open(&out);
        // An ASSERT inside one of the lambdas returns from the lambda alone; this check is what
        // stops the test when no descriptor came out of it.
        ASSERT_GE(out.fd, 0) << r.what;
        NoBreaks breaks;
        shell::ShellDOS dos({}, out.fd);
        dos.SetBreakWatch(&breaks);
        const IPTR value[] = {ToIPTR("eins")};
        const int32 first = dos.VPrintf("Zeile %s\n", value);
        const int32 second = dos.PutStr("Zeile zwei\n");
        // Asked after both calls: the error of the first lost line must still be there after the
        // second.
        EXPECT_EQ(dos.OutputError(), r.err) << r.what;
        if (r.err) {
            EXPECT_EQ(first, -1) << r.what;
            EXPECT_EQ(second, -1) << r.what;
            EXPECT_EQ(breaks.raised, 1) << r.what << ": the break is raised at the first lost line, once";
        } else {
            // VPrintf gives the number of characters, "Zeile eins" and its newline making 5 + 1 +
            // 4 + 1 = 11, while PutStr gives 0 for success.
            EXPECT_EQ(first, 11) << r.what;
            EXPECT_EQ(second, 0) << r.what;
            EXPECT_EQ(breaks.raised, 0) << r.what;
        }
    }
    // How a signal is handled belongs to the whole process, so the old setting is put back for the
    // tests that run after this one.
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(ShellDOS, SaysInGermanWhyTheOutputIsLost) {
    EXPECT_EQ(shell::OutputErrorText(ENOSPC), "Kein Platz mehr auf dem Ger\xe4t");
    EXPECT_EQ(shell::OutputErrorText(EPIPE), "Der Leser hat die Ausgabe geschlossen");
    EXPECT_EQ(shell::OutputErrorText(EIO), "Ein-/Ausgabefehler");
    EXPECT_EQ(shell::OutputErrorText(ENXIO), "Fehler ENXIO") << "no text of our own: the errno's name";
}

}  // namespace
