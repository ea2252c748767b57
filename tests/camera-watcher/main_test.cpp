// Pagomir's main on the fake platform: what it prints after each change of
// the DOS list, how Ctrl-C ends it, and its failures.
#include <gtest/gtest.h>

#include <functional>

#include "fake_dos.h"
#include "test_name.h"
#include "watcher.h"

// Takes no argc or argv: the tests supply the command line through the fake's `words`.
int Pagomir_main();

namespace {

// The literal is split after \xfc because a hex escape takes in every hex digit that follows, and
// the "be" of the next word would count as two more.
const std::string kBanner = "DosListe \xfc" "berwachen, CTRL-C zum Beenden\n";
const std::string kPass = "--- DosList notify signal !\n";
const std::string kAttached = "    Kamera angesteckt\n";
const std::string kRemoved = "    Kamera entfernt\n";
const std::string kNoName = "FEHLER: Name des Ger\xe4ts fehlt !\n";

class Watcher : public ::testing::Test {
protected:
    void SetUp() override {
        savedExec_ = IExec;
        savedDos_ = IDOS;
        IExec = &exec;
        IDOS = &dos;
        // A global that outlives a run; without the reset, one test's name could reach the next.
        gb_Args[0] = 0;  // as at program start
        dos.words = {"CAM"};
        // The DOS list is never held locked while the program sleeps.
        exec.onWait = [this] {
            // Only noted here, at each wait; Run checks the flag once main has returned.
            if (dos.lockDepth) lockedAcrossWait = true;
        };
    }
    // Also needed after a test that points the globals at fakes of its own, which are gone by now.
    void TearDown() override {
        IExec = savedExec_;
        IDOS = savedDos_;
    }

    // Runs main and checks what every run must keep.
    int Run() {
        int rc = Pagomir_main();
        // Set when main waits although the scripted steps are used up, for instance when it misses
        // the Ctrl-C.
        EXPECT_FALSE(exec.sleptForEver) << "waited with nothing left to happen";
        EXPECT_FALSE(lockedAcrossWait);
        EXPECT_FALSE(dos.misuse);
        EXPECT_EQ(dos.argsAllocated, 0);
        // 0x9000 is 0x8000 | 0x1000: bit 15, the signal handed to the notification, and bit 12,
        // Ctrl-C.
        for (uint32 mask : exec.masks) EXPECT_EQ(mask, 0x9000u);
        return rc;
    }

    // Declared before `dos`, which keeps a pointer to it, and so destroyed after it.
    fake::Exec exec;
    fake::DOS dos{&exec};
    bool lockedAcrossWait = false;

private:
    ExecIFace* savedExec_ = nullptr;
    DOSIFace* savedDos_ = nullptr;
};

// The state table, driven through sequences of changes. Each change wakes
// the program once; the run ends with Ctrl-C on its own wake-up.
struct Story {
    const char* what;
    std::vector<fake::DOS::Entry> atStart;
    std::vector<std::function<void(fake::DOS&, fake::Exec&)>> changes;
    std::string lines;  // after the banner
};

void PrintTo(const Story& s, std::ostream* os) { *os << s.what; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from Watcher.
class WatcherStory : public Watcher, public ::testing::WithParamInterface<Story> {};

TEST_P(WatcherStory, ReportsOnlyWhatDiffersFromTheLastReport) {
    const Story& s = GetParam();
    dos.list = s.atStart;
    // Queued before main starts. `change` is captured by copy, so each step owns its function.
    for (const auto& change : s.changes) exec.Then([this, change] { change(dos, exec); });
    exec.Then([this] { exec.Raise(SIGBREAKF_CTRL_C); });

    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(dos.output, kBanner + s.lines);
    // Registered once with signal 15 and withdrawn with -1 before main returns.
    EXPECT_EQ(dos.notifySignals, (std::vector<int32>{15, -1}));
    EXPECT_EQ(dos.freeArgsCalls, 1);
}

auto add = [](const char* name) {
    return [name](fake::DOS& d, fake::Exec&) { d.AddVolume(name); };
};
// Takes away one volume per call: after two adds, the first remove leaves one of the name and only
// the second makes the camera disappear.
auto remove = [](const char* name) {
    return [name](fake::DOS& d, fake::Exec&) { d.RemoveVolume(name); };
};
// Ctrl-F is bit 15, the very signal the notification uses, so the program cannot tell it from a
// change.
auto ctrlF = [](fake::DOS&, fake::Exec& e) { e.Raise(SIGBREAKF_CTRL_F); };

// Every wake-up but the last prints kPass; a camera line follows only when presence differs from
// the last one reported, which counts as "absent" at the start. Thus a volume mounted beforehand
// is announced at the first pass, and a first pass without it prints no removal.
INSTANTIATE_TEST_SUITE_P(
    StateTable, WatcherStory,
    ::testing::Values(
        Story{"attached, then removed", {}, {add("CAM"), remove("CAM")},
              kPass + kAttached + kPass + kRemoved},
        Story{"a change that is not the camera's", {}, {add("Work")}, kPass},
        Story{"still attached after another change", {}, {add("CAM"), add("Work")},
              kPass + kAttached + kPass},
        Story{"mounted before the start: told at the first change of any kind",
              {{DLT_VOLUME, "CAM"}}, {add("Work")}, kPass + kAttached},
        Story{"unplugged and plugged again before the wake-up",
              {},
              {add("CAM"),
               [](fake::DOS& d, fake::Exec&) {
                   // Both edits fall into one wake-up, so the pass finds the same state as before
                   // and reports nothing.
                   d.RemoveVolume("CAM");
                   d.AddVolume("CAM");
               }},
              kPass + kAttached + kPass},
        Story{"one of two volumes of the name removed", {},
              {add("CAM"), add("CAM"), remove("CAM"), remove("CAM")},
              kPass + kAttached + kPass + kPass + kPass + kRemoved},
        Story{"Ctrl-F makes a pass like a change", {{DLT_VOLUME, "CAM"}}, {ctrlF, ctrlF},
              kPass + kAttached + kPass},
        Story{"a device of the name is not the camera", {},
              {[](fake::DOS& d, fake::Exec&) {
                  d.Change([](auto& l) { l.push_back({DLT_DEVICE, "CAM"}); });
              }},
              kPass}),
    test_name::ByWhat());

// When both signals arrive together, the change is handled before the break ends the loop. The
// single mask shows that main did not wait again.
TEST_F(Watcher, ChangeAndCtrlCInOneWakeUpPrintThePassFirst) {
    exec.Then([this] {
        dos.AddVolume("CAM");
        exec.Raise(SIGBREAKF_CTRL_C);
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(dos.output, kBanner + kPass + kAttached);
    EXPECT_EQ(exec.masks.size(), 1u);
    EXPECT_EQ(dos.notifySignals, (std::vector<int32>{15, -1}));
}

// The mounted volume would give a camera line if a pass ran; the empty log shows the list was not
// even locked.
TEST_F(Watcher, CtrlCPendingBeforeTheFirstWaitEndsWithoutAPass) {
    dos.list = {{DLT_VOLUME, "CAM"}};
    exec.Raise(SIGBREAKF_CTRL_C);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(dos.output, kBanner);
    EXPECT_TRUE(dos.log.empty()) << "the DOS list was read";
    EXPECT_EQ(dos.notifySignals, (std::vector<int32>{15, -1}));
    EXPECT_EQ(dos.freeArgsCalls, 1);
}

// The banner comes only after a successful registration, so the fault text stands alone. A
// registration that failed is not withdrawn, hence no -1, but the parsed arguments are still
// freed.
TEST_F(Watcher, FailingNotificationPrintsTheFaultAndReturns10) {
    dos.notifyError = ERROR_NO_FREE_STORE;
    EXPECT_EQ(Run(), 10);
    EXPECT_EQ(dos.output, "Nicht gen\xfc" "gend Speicher\n");
    EXPECT_TRUE(exec.masks.empty());
    EXPECT_EQ(dos.notifySignals, (std::vector<int32>{15}));
    EXPECT_EQ(dos.freeArgsCalls, 1);
}

TEST_F(Watcher, CommandLineThatDoesNotFitGivesTheErrorLineAndReturns10) {
    // One word too few and one too many; both fail in argument parsing, so there is nothing to
    // free.
    for (const auto& words : std::vector<std::vector<std::string>>{{}, {"CAM", "EXTRA"}}) {
        fake::Exec e;
        fake::DOS d(&e);
        d.words = words;
        IExec = &e;
        IDOS = &d;
        gb_Args[0] = 0;
        EXPECT_EQ(Pagomir_main(), 10);
        EXPECT_EQ(d.output, kNoName) << words.size() << " words";
        EXPECT_TRUE(d.notifySignals.empty());
        EXPECT_TRUE(e.masks.empty());
        EXPECT_EQ(d.freeArgsCalls, 0);
    }
}

// The colon is not stripped: "CAM:" does not match the volume "CAM", and the pass prints no camera
// line.
TEST_F(Watcher, NameReachesThePresenceTestAsTyped) {
    dos.words = {"CAM:"};
    exec.Then([this] { dos.AddVolume("CAM"); });
    exec.Then([this] { exec.Raise(SIGBREAKF_CTRL_C); });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(dos.output, kBanner + kPass);  // the fake compares exactly
    // Fatal on purpose, as log[1] is read next; entry 0 is the lock.
    ASSERT_GE(dos.log.size(), 2u);
    EXPECT_EQ(dos.log[1], "Find head CAM: 8 -> null");
}

}  // namespace
