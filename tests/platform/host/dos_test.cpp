// The console IDOS: the DOS list comes from the source a host plugs in, an
// output that cannot be written is told, not taken for written, and a lone
// "?" reads the arguments from one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "faults.h"
#include "dos_linux.h"

namespace {

// A DOS list of one volume that records what reaches it.
struct OneVolume : host::DosListSource {
    // The anchor that Lock hands out. Its type of -1 and empty name keep it from looking like a
    // volume, and its link leads to the one real entry.
    DosList head{nullptr, -1, ""};
    DosList cam{nullptr, DLT_VOLUME, "CAM"};
    // One line for each call, in order of arrival, with its numbers in decimal, so a single
    // comparison checks order, arguments and count together.
    std::vector<std::string> calls;
    // What Notify answers: 0 accepts the request, anything else is the error code the console has
    // to pass on through IoErr.
    int32 notifyError = 0;

    // The link points into this same object, so a copy would still lead to the first object's cam.
    OneVolume() { head.dol_Next = &cam; }
    DosList* Lock(uint32 flags) override {
        calls.push_back("Lock " + std::to_string(flags));
        return &head;
    }
    void UnLock(uint32 flags) override { calls.push_back("UnLock " + std::to_string(flags)); }
    // The name is recorded but does not decide the result. Only the position counts: from the head
    // the search gives cam, from cam itself it gives nullptr, so a repeated search ends.
    DosList* Find(const DosList* after, CONST_STRPTR name, uint32 flags) override {
        calls.push_back("Find " + std::string(name) + " " + std::to_string(flags));
        return after == &head ? &cam : nullptr;
    }
    // The entry is followed without a check, so a caller must pass a real one. After cam comes
    // nullptr, the end of the list.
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
    host::ShellDOS dos({});
    OneVolume source;
    dos.SetDosListSource(&source);
    // The recorded numbers show how the flags add up: LDF_VOLUMES alone arrives as 8, together
    // with LDF_READ as 9.
    DosList* head = dos.LockDosList(LDF_VOLUMES | LDF_READ);
    EXPECT_EQ(head, &source.head);
    EXPECT_EQ(dos.FindDosEntry(head, "CAM", LDF_VOLUMES), &source.cam);
    EXPECT_EQ(dos.NextDosEntry(&source.cam, LDF_VOLUMES), nullptr);
    dos.UnLockDosList(LDF_VOLUMES | LDF_READ);
    // The two sides count the other way round: the source answers 0 for "no error", and the
    // console turns that into a non-zero success.
    EXPECT_NE(dos.NotifyDosListChange(nullptr, 15, 0), 0);
    // A signal of -1 also goes to the source unchanged; the console neither refuses it nor answers
    // it by itself.
    EXPECT_NE(dos.NotifyDosListChange(nullptr, -1, 0), 0);
    // The whole record is compared, so an extra, missing or reordered call fails as surely as a
    // wrong flag.
    EXPECT_EQ(source.calls, (std::vector<std::string>{"Lock 9", "Find CAM 8", "Next 8", "UnLock 9", "Notify 15",
                                                      "Notify -1"}));

    // A request the source refuses fails with its code for IoErr.
    source.notifyError = ERROR_NO_FREE_STORE;
    EXPECT_EQ(dos.NotifyDosListChange(nullptr, 15, 0), 0);
    EXPECT_EQ(dos.IoErr(), ERROR_NO_FREE_STORE);
}

TEST(ShellDOS, WithoutASourceTheListIsEmptyAndCannotBeWatched) {
    host::ShellDOS dos({});
    OneVolume source;
    dos.SetDosListSource(&source);
    // Plugging a source in and taking it out again tests more than never having one: the empty
    // record at the end proves that no call still reaches the old source.
    dos.SetDosListSource(nullptr);
    EXPECT_EQ(dos.LockDosList(LDF_VOLUMES | LDF_READ), nullptr);
    EXPECT_EQ(dos.FindDosEntry(nullptr, "CAM", LDF_VOLUMES), nullptr);
    dos.UnLockDosList(LDF_VOLUMES | LDF_READ);
    EXPECT_EQ(dos.NotifyDosListChange(nullptr, 15, 0), 0);
    // This code differs from the one a source gives when it refuses, so a program can tell "cannot
    // be watched at all" from "not this time".
    EXPECT_EQ(dos.IoErr(), ERROR_ACTION_NOT_KNOWN);
    EXPECT_TRUE(source.calls.empty());
}

// What a failure of Linux says when a program prints its fault text.
TEST(ShellDOS, LinuxErrorsBecomeTheFaultTextsOfWhatHappened) {
    // Each row passes through two steps, errno to DOS error and DOS error to text, so several
    // errnos may share one text. The umlauts are single Latin-1 bytes. A hex escape runs on while
    // hex digits follow, so a text with a letter from a to f right after an umlaut needs its
    // literal split.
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

// The console IDOS on pipes instead of the terminal.
struct Pipes {
    // Index 0 is the reading end, 1 the writing end. The console gets in[0] and out[1]; the test
    // keeps in[1] to type and out[0] to look. An end closed early is set to -1 so that the
    // destructor does not close it twice.
    int in[2], out[2];
    Pipes() {
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
    }
    ~Pipes() {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) close(fd);
    }
    // Works once per object, because it closes the writing end; that close is what gives the
    // console an end of input after the text. The text is written before anybody reads, so it must
    // fit in the pipe's buffer.
    void Type(const std::string& s) {
        EXPECT_EQ(write(in[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
        close(in[1]);
        in[1] = -1;
    }
    // The writing end has to be closed first, or read would wait for more instead of returning 0.
    // Call it once, after the console's last output.
    std::string Shown() {
        close(out[1]);
        out[1] = -1;
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

// A lone "?" shows the template and takes the arguments from one line, in
// every form the command line has.
TEST(ShellDOS, QuestionMarkShowsTemplateAndReadsOneLine) {
    const char* kName = "DATEINAME/A";
    // The rows vary the keyword's form: with "=", with a blank, in lower case, by its short or
    // long name. The second line in the first row must not be read as arguments, and the last row
    // has no newline, so the end of input ends the line too.
    struct {
        const char* templ;
        const char* typed;
        const char* name;
        int32 quality;  // -1: SQ not given
    } rows[] = {
        {"NAME/A,SQ=SCALEQUALITY/N", "\"mein bild.png\" SQ=2\nignored line\n", "mein bild.png", 2},
        {"NAME/A,SQ=SCALEQUALITY/N", "NAME=\"mein bild.png\" SQ=\"2\"\n", "mein bild.png", 2},
        {"NAME/A,SQ=SCALEQUALITY/N", "name \"mein bild.png\" scalequality 2\n", "mein bild.png", 2},
        {"NAME/A,SQ=SCALEQUALITY/N", "NAME=bild.png\n", "bild.png", -1},
        {kName, "DATEINAME=\"mein foto.jpg\"\n", "mein foto.jpg", -1},
        {kName, "dateiname=foto.jpg\n", "foto.jpg", -1},
        {kName, "DATEINAME \"mein foto.jpg\"\n", "mein foto.jpg", -1},
        // Quoted, a keyword is the file's name.
        {kName, "\"dateiname\"\n", "dateiname", -1},
        {"NAME/A", "NAME=\"EOS DIGITAL\"", "EOS DIGITAL", -1},
    };
    for (const auto& r : rows) {
        Pipes p;
        host::ShellDOS dos({"?"}, p.out[1], p.in[0]);
        // Typed before ReadArgs runs, since both are on one thread and a read from an empty open
        // pipe would never return.
        p.Type(r.typed);
        // Starts at zero, so an SQ that is not given shows as 0. Templates with one argument leave
        // the second slot alone.
        IPTR array[2] = {};
        RDArgs* args = dos.ReadArgs(r.templ, array, nullptr);
        ASSERT_NE(args, nullptr) << r.typed << ": IoErr " << dos.IoErr();
        EXPECT_STREQ(reinterpret_cast<char*>(array[0]), r.name) << r.typed;
        if (r.quality < 0) EXPECT_EQ(array[1], 0u) << r.typed;
        else EXPECT_EQ(*reinterpret_cast<int32*>(array[1]), r.quality) << r.typed;
        // Freed only after the slots were compared, as the strings and numbers they point to
        // belong to args.
        dos.FreeArgs(args);
        EXPECT_EQ(p.Shown(), std::string(r.templ) + ": ") << r.typed;
    }
}

TEST(ShellDOS, QuestionMarkWithNothingTypedFailsAsMissing) {
    Pipes p;
    host::ShellDOS dos({"?"}, p.out[1], p.in[0]);
    // Writes nothing and closes, so the console meets the end of input at once.
    p.Type("");
    IPTR array[1] = {};
    EXPECT_EQ(dos.ReadArgs("DATEINAME/A", array, nullptr), nullptr);
    EXPECT_EQ(dos.IoErr(), ERROR_REQUIRED_ARG_MISSING);
}

TEST(ShellDOS, FailedParseSetsIoErrAndPrintFaultNamesIt) {
    Pipes p;
    // The file name satisfies NAME/A, which leaves "abc" for the /N argument as the only thing
    // that can fail.
    host::ShellDOS dos({"bild.png", "SQ=abc"}, p.out[1], p.in[0]);
    IPTR array[2] = {};
    EXPECT_EQ(dos.ReadArgs("NAME/A,SQ=SCALEQUALITY/N", array, nullptr), nullptr);
    EXPECT_EQ(dos.IoErr(), ERROR_BAD_NUMBER);
    dos.PrintFault(dos.IoErr(), "Korvane");
    // Without a header the text stands alone, with no ": " before it.
    dos.PrintFault(ERROR_REQUIRED_ARG_MISSING, nullptr);
    EXPECT_EQ(p.Shown(), "Korvane: Ung\xfcltige Zahl\nBen\xf6tigtes Argument fehlt\n");
}

// Breaks that never arrive from outside; counts what the console raises.
struct NoBreaks : host::BreakWatch {
    int raised = 0;
    int Fd() override { return -1; }
    bool CtrlCPending() override { return raised > 0; }
    void RaiseCtrlC() override { ++raised; }
    // No case here should get this far; abort makes such a call end the test program visibly.
    [[noreturn]] void EndByBreak() override { std::abort(); }
};

// A descriptor for the console's output, and what closes it.
struct Out {
    int fd = -1;
    // Other ends that must stay open while the console writes, such as the reader of a pipe.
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
             // Keeping the reader open is what makes this pipe writable. Nobody empties it, but
             // the two lines are only 22 bytes and fit in its buffer.
             o->more.push_back(p[0]);
         },
         0},
        {"/dev/null", [](Out* o) { o->fd = open("/dev/null", O_WRONLY | O_CLOEXEC); }, 0},
    };
    for (const Row& r : rows) {
        Out out;
        r.open(&out);
        // An ASSERT inside an opener leaves only that lambda, so a failed opener is caught here by
        // the fd still being -1.
        ASSERT_GE(out.fd, 0) << r.what;
        NoBreaks breaks;
        host::ShellDOS dos({}, out.fd);
        dos.SetBreakWatch(&breaks);
        const IPTR value[] = {ToIPTR("eins")};
        const int32 first = dos.VPrintf("Zeile %s\n", value);
        const int32 second = dos.PutStr("Zeile zwei\n");
        // Asked after both calls: the errno of the loss is still there after the second line.
        EXPECT_EQ(dos.OutputError(), r.err) << r.what;
        if (r.err) {
            EXPECT_EQ(first, -1) << r.what;
            EXPECT_EQ(second, -1) << r.what;
            EXPECT_EQ(breaks.raised, 1) << r.what << ": the break is raised at the first lost line, once";
        } else {
            // VPrintf gives the number of bytes, "Zeile eins" and its newline making 11, while
            // PutStr gives 0 for success. Both give -1 once the output is lost.
            EXPECT_EQ(first, 11) << r.what;
            EXPECT_EQ(second, 0) << r.what;
            EXPECT_EQ(breaks.raised, 0) << r.what;
        }
    }
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(ShellDOS, SaysInGermanWhyTheOutputIsLost) {
    EXPECT_EQ(shell::OutputErrorText(ENOSPC), "Kein Platz mehr auf dem Ger\xe4t");
    EXPECT_EQ(shell::OutputErrorText(EPIPE), "Der Leser hat die Ausgabe geschlossen");
    EXPECT_EQ(shell::OutputErrorText(EIO), "Ein-/Ausgabefehler");
    EXPECT_EQ(shell::OutputErrorText(ENXIO), "Fehler ENXIO") << "no text of our own: the errno's name";
}

}  // namespace
