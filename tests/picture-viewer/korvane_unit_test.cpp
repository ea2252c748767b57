// Korvane's logic on the fake platform: the size probe, the load and its
// failure paths, the window's reports and the clean-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_gui.h"
#include "viewer.h"

// Runs the viewer's size probe, its Load and Unload, and whole runs of its main function against a
// fake system that records calls in a log. A test first stocks the fake with picture files,
// command-line words and steps to play while the viewer waits, then compares results, printed
// text, object tags, pixels and the order of the log. The viewer keeps its object, bitmap, screen
// and window in globals, so these must be reset between runs. Tables that need a clean system per
// row build a local one, which receives the calls in place of the fixture's while it lives.
int Korvane_main();

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

class Viewer : public ::testing::Test {
protected:
    // GoogleTest calls this before each test. Tests that run main once per row also call it by
    // hand, because the globals outlive the row's fake system and would still hold the pointers of
    // the previous run.
    void SetUp() override {
        dt_Obj = nullptr;
        dt_Bitmap = nullptr;
        dt_Scr = nullptr;
        dt_Win = nullptr;
    }
    // The log without the waits, from the first entry that starts with `from`.
    std::vector<std::string> LogFrom(const std::string& from) const {
        std::vector<std::string> v;
        bool on = false;
        for (const auto& e : sys.log) {
            // The switch is never turned off again, so entries after the first match are kept
            // whatever they start with. If nothing matches, the result is empty.
            if (e.rfind(from, 0) == 0) on = true;
            if (on && e != "Wait") v.push_back(e);
        }
        return v;
    }
    // Compares whole entries, unlike LogFrom, which matches a prefix. A blit must therefore be
    // given with its full coordinates.
    long Count(const std::string& entry) const { return std::count(sys.log.begin(), sys.log.end(), entry); }

    fake::System sys;
};

// ---------------------------------------------------------------- probe

TEST_F(Viewer, ProbeTable) {
    fake::PictureEntry zeroWidth;
    zeroWidth.width = 0;
    zeroWidth.height = 480;
    fake::PictureEntry noHeader;
    // Width and height keep their defaults, so a probe that wrote them in spite of the missing
    // header would show up as 640 x 480 instead of 7 x 9.
    noHeader.header = false;
    fake::PictureEntry wide;
    // Both sizes lie above 32767, so they would come out negative if they passed through a signed
    // 16-bit value. 65535 is also the largest value the caller's variables can hold.
    wide.width = 40000;
    wide.height = 65535;
    sys.files = {{"a.jpg", {}}, {"zero.png", zeroWidth}, {"nohdr.iff", noHeader}, {"wide.png", wide}};
    // The two kinds of failure differ. A zero width returns 0 silently but still stores what was
    // read, 0 and 480. A missing header or file returns 0 with a message and leaves the caller's 7
    // and 9 alone.
    struct {
        const char* name;
        int result;
        uint16 width, height;  // the caller's variables start as 7 and 9
        const char* printed;
    } rows[] = {
        {"a.jpg", 1, 640, 480, ""},
        {"wide.png", 1, 40000, 65535, ""},
        {"zero.png", 0, 0, 480, ""},
        {"nohdr.iff", 0, 7, 9, "Bildgr\xf6\xdf" "e kann nicht ermittelt werden !\n"},
        {"missing", 0, 7, 9, "Kann Datei <missing> nicht laden !\n"},
    };
    for (const auto& r : rows) {
        // The rows share one fake system, so text and tags of earlier rows must go before this
        // row's are compared.
        sys.dos.output.clear();
        sys.newObjectTags.clear();
        uint16 w = 7, h = 9;
        EXPECT_EQ(ErmittleGfxSize(r.name, &w, &h), r.result) << r.name;
        EXPECT_EQ(w, r.width) << r.name;
        EXPECT_EQ(h, r.height) << r.name;
        EXPECT_EQ(sys.dos.output, r.printed) << r.name;
        EXPECT_EQ(sys.liveObjects, 0) << r.name << ": the probe's object outlives it";
        EXPECT_EQ(dt_Obj, nullptr) << r.name;
        // Only the two tags that ask for a picture from a file.
        ASSERT_EQ(sys.newObjectTags.size(), 1u);
        EXPECT_THAT(fake::Pairs(sys.newObjectTags[0]),
                    ElementsAre(std::pair<uint32, IPTR>{0x80001065, 2}, std::pair<uint32, IPTR>{0x8000101F, 0x70696374}));
    }
}

// ----------------------------------------------------------------- load

struct LoadRow {
    const char* what;
    fake::PictureEntry file;
    // When false, the file is not registered with the fake, so creating the object fails and no
    // method is called.
    bool exists;
    int result;
    // Load leaves the object in dt_Obj even when a later step fails. It is then the caller's to
    // release through Unload.
    bool objectKept;
    const char* printed;
    // The calls expected between the creation of the object and the return of the default pointer.
    std::vector<std::string> methods;
};

// Each variant breaks one step, and the expected methods stop at the step that failed. Scaling is
// the exception: its failure prints a message, but the layout follows and Load still returns 1. A
// frame box that answers with depth 0 counts as a failure.
std::vector<LoadRow> LoadRows() {
    fake::PictureEntry ok, noFrame, depth0, noScale, noLayout, noBitmap;
    noFrame.frameBox = false;
    depth0.depth = 0;
    noScale.scale = false;
    noLayout.layout = false;
    noBitmap.bitmap = false;
    // The scale request carries the size passed to Load, 160 x 125, not the 640 x 480 of the
    // picture.
    const std::string frame = "Method 0x601", scale = "Method 0x662 160x125 flags 0", layout = "Method 0x602 initial 1";
    return {
        {"loads", ok, true, 1, true, "", {frame, scale, layout}},
        {"no datatype", ok, false, 0, false, "Kein passender Datentyp ?\n", {}},
        {"frame box fails", noFrame, true, 0, true, "Kann Umgebungsdaten nicht ermitteln\n", {frame}},
        {"frame box depth 0", depth0, true, 0, true, "Kann Umgebungsdaten nicht ermitteln\n", {frame}},
        {"scale fails, layout works", noScale, true, 1, true, "Datatype Skalierung fehlgeschlagen\n",
         {frame, scale, layout}},
        {"layout fails", noLayout, true, 0, true, "Kann Bild nicht layouten\n", {frame, scale, layout}},
        {"no bitmap", noBitmap, true, 0, true, "Keine Bitmap ?\n", {frame, scale, layout}},
    };
}

TEST_F(Viewer, LoadTable) {
    for (const LoadRow& r : LoadRows()) {
        fake::System s;
        if (r.exists) s.files["p.jpg"] = r.file;
        s.dos.words = {"p.jpg"};
        // Load is called without main here, so the test supplies the window whose pointer Load
        // changes.
        Window* w = IIntuition->OpenWindowTags(nullptr, WA_InnerWidth, 160, WA_InnerHeight, 125, TAG_DONE);
        dt_Win = w;
        dt_Obj = nullptr;
        dt_Bitmap = nullptr;
        // Drops the entry for opening the window, so that the log can be compared from Load's
        // first call.
        s.log.clear();

        EXPECT_EQ(Load("p.jpg", 1, 160, 125), r.result) << r.what;
        EXPECT_EQ(s.dos.output, r.printed) << r.what;
        EXPECT_EQ(dt_Obj != nullptr, r.objectKept) << r.what;
        // The bitmap is set on success alone, while the object may be there after a failure too.
        EXPECT_EQ(dt_Bitmap != nullptr, r.result == 1) << r.what;
        EXPECT_EQ(s.liveObjects, r.objectKept ? 1 : 0) << r.what << ": Load releases nothing itself";
        // The busy pointer shows from before the object is made until the end.
        std::vector<std::string> expected = {"BusyPointer", "NewDTObject p.jpg"};
        expected.insert(expected.end(), r.methods.begin(), r.methods.end());
        expected.push_back("DefaultPointer");
        EXPECT_THAT(s.log, ElementsAreArray(expected)) << r.what;
        EXPECT_FALSE(s.busy) << r.what;

        Unload();
        EXPECT_EQ(dt_Obj, nullptr);
        EXPECT_EQ(s.liveObjects, 0) << r.what;
        Unload();  // a second time, or without an object: nothing to release
        EXPECT_EQ(s.liveObjects, 0) << r.what;
        // Counts over both Unload calls: the first clears dt_Obj, which keeps the second from
        // disposing of the object again.
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "DisposeDTObject"), r.objectKept ? 1 : 0) << r.what;
        IIntuition->CloseWindow(w);
        dt_Win = nullptr;
    }
}

TEST_F(Viewer, LoadAsksForThePictureRemappedForTheScreenWithTheQualityUnchanged) {
    sys.files["p.jpg"] = {};
    Screen screen{};
    // Just the address matters, as it must reappear as a tag value. The pointer goes stale when
    // the test ends, and the next SetUp clears it.
    dt_Scr = &screen;
    dt_Win = IIntuition->OpenWindowTags(nullptr, WA_InnerWidth, 160, WA_InnerHeight, 125, TAG_DONE);
    // The extremes 0 and 0xFFFFFFFF show that Load neither clamps the quality nor replaces it with
    // a default.
    for (uint32 quality : {0u, 1u, 3u, 0xFFFFFFFFu}) {
        sys.newObjectTags.clear();
        dt_Bitmap = nullptr;
        ASSERT_EQ(Load("p.jpg", quality, 160, 125), 1);
        ASSERT_EQ(sys.newObjectTags.size(), 1u);
        EXPECT_THAT(fake::Pairs(sys.newObjectTags[0]),
                    ElementsAre(std::pair<uint32, IPTR>{0x80001065, 2}, std::pair<uint32, IPTR>{0x8000101F, 0x70696374},
                                std::pair<uint32, IPTR>{0x800010FB, 1}, std::pair<uint32, IPTR>{0x800010D3, 1},
                                std::pair<uint32, IPTR>{0x800010D4, reinterpret_cast<IPTR>(&screen)},
                                std::pair<uint32, IPTR>{0x800010D5, 1},
                                std::pair<uint32, IPTR>{0x800010E0, quality}));
        Unload();
    }
}

// ----------------------------------------------------------------- main

TEST_F(Viewer, CommandLineAndFailurePaths) {
    fake::PictureEntry noLayout;
    // This file passes the probe and fails late in Load, with window and object both in hand, so
    // it exercises the longest clean-up.
    noLayout.layout = false;
    // Where the log names an object twice, the first creation and disposal belong to the probe and
    // the second to Load. After an argument error there is no FreeArgs, as ReadArgs delivered
    // nothing to free. Once it has succeeded, each failure ends with FreeArgs.
    struct {
        const char* what;
        std::vector<std::string> words;
        bool windowOpens;
        const char* printed;
        std::vector<std::string> tail;  // the log from ReadArgs on, without waits
    } rows[] = {
        {"no argument", {}, true, "Korvane: Ben\xf6tigtes Argument fehlt\n", {"ReadArgs", "PrintFault"}},
        {"SQ not a number", {"p.jpg", "SQ", "abc"}, true, "Korvane: Ung\xfcltige Zahl\n", {"ReadArgs", "PrintFault"}},
        // The second word fills SQ by its position.
        {"a second name", {"p.jpg", "q.jpg"}, true, "Korvane: Ung\xfcltige Zahl\n", {"ReadArgs", "PrintFault"}},
        {"too many arguments",
         {"p.jpg", "1", "q.jpg"},
         true,
         "Korvane: Falsche Anzahl von Argumenten\n",
         {"ReadArgs", "PrintFault"}},
        {"missing file",
         {"nix.jpg"},
         true,
         "Kann Datei <nix.jpg> nicht laden !\nBild <nix.jpg> kann nicht geladen werden\n",
         {"ReadArgs", "NewDTObject nix.jpg", "FreeArgs"}},
        {"window does not open",
         {"p.jpg"},
         false,
         "\xd6" "ffnen des Fensters fehlgeschlagen.\n",
         {"ReadArgs", "NewDTObject p.jpg", "DisposeDTObject", "OpenWindow", "FreeArgs"}},
        {"load fails",
         {"bad.jpg"},
         true,
         "Kann Bild nicht layouten\nBild <bad.jpg> kann nicht geladen werden\n",
         {"ReadArgs", "NewDTObject bad.jpg", "DisposeDTObject", "OpenWindow", "BusyPointer", "NewDTObject bad.jpg",
          "Method 0x601", "Method 0x662 160x125 flags 0", "Method 0x602 initial 1", "DefaultPointer", "CloseWindow",
          "DisposeDTObject", "FreeArgs"}},
    };
    for (const auto& r : rows) {
        fake::System s;
        s.files = {{"p.jpg", {}}, {"bad.jpg", noLayout}};
        s.dos.words = r.words;
        s.windowOpens = r.windowOpens;
        SetUp();
        EXPECT_EQ(Korvane_main(), RETURN_ERROR) << r.what;  // every row is a failure the caller must see
        EXPECT_EQ(s.dos.output, r.printed) << r.what;
        // The whole log is compared, so this also shows that a failed run never gets as far as
        // waiting for a report.
        EXPECT_THAT(s.log, ElementsAreArray(r.tail)) << r.what;
        EXPECT_EQ(s.liveObjects, 0) << r.what;
        EXPECT_EQ(s.window, nullptr) << r.what;
        EXPECT_FALSE(s.busy) << r.what;
    }
}

TEST_F(Viewer, ShowsThePictureStretchedIntoTheInnerAreaAndCleansUpInOrder) {
    sys.files["p.jpg"] = {};
    sys.dos.words = {"p.jpg"};
    // The step is played when the viewer waits, so the picture has been drawn by then. Without a
    // step that ends the run, the wait would have nothing to wake it.
    sys.exec.Then([&] { sys.Report(IDCMP_CLOSEWINDOW, 0); });
    EXPECT_EQ(Korvane_main(), 0);
    EXPECT_EQ(sys.dos.output, "");
    EXPECT_FALSE(sys.exec.sleptForEver);
    EXPECT_EQ(dt_Scr, sys.base.ActiveScreen);

    using P = std::pair<uint32, IPTR>;
    ASSERT_FALSE(sys.windowTags.empty());
    // The title's address is known to the viewer alone, so it is taken from the last tag. Its text
    // is checked first, then the address serves in the exact tag list below.
    const IPTR title = sys.windowTags.back().ti_Data;
    EXPECT_STREQ(reinterpret_cast<const char*>(title), "Skalierender Bildanzeiger");
    EXPECT_THAT(fake::Pairs(sys.windowTags),
                ElementsAre(P{0x80000064, 30}, P{0x80000065, 30}, P{0x80000076, 160}, P{0x80000077, 125},
                            P{0x80000082, 1}, P{0x80000089, 1}, P{0x80000084, 1}, P{0x8000008D, 1}, P{0x80000087, 1},
                            P{0x8000008A, 1}, P{0x8000008F, 1}, P{0x8000006A, 0x608}, P{0x8000006E, title}));

    // The default pointer returns at the end of Load, so this leaves out the probe and the load
    // and compares the drawing and the clean-up.
    EXPECT_THAT(LogFrom("DefaultPointer"),
                ElementsAre("DefaultPointer", "Blt 0,0 -> 4,11 160x125 0xC0", "CloseWindow", "DisposeDTObject",
                            "FreeArgs"));
    // The 640 x 480 picture fills the inner area: its corners land in the
    // corners of the area, the borders stay untouched.
    EXPECT_EQ(sys.Pixel(4, 11), fake::PictureColour(0, 0));
    // In whole numbers, 159 * 640 / 160 is 636 and 124 * 480 / 125 is 476, so the last inner pixel
    // shows column 636, row 476 of the picture.
    EXPECT_EQ(sys.Pixel(4 + 159, 11 + 124), fake::PictureColour(159 * 640 / 160, 124 * 480 / 125));
    EXPECT_EQ(sys.Pixel(3, 11), 0u);
    EXPECT_EQ(sys.Pixel(4 + 160, 11 + 125), 0u);
}

TEST_F(Viewer, FailedScaleCopiesOnlyWhatTheBitmapHolds) {
    fake::PictureEntry small;
    small.width = 100;
    small.height = 40;
    // Load carries on after a failed scale, so the bitmap stays at 100 x 40, smaller than the
    // inner area of 160 x 125. A blit of the full area would read past it.
    small.scale = false;
    sys.files["s.png"] = small;
    sys.dos.words = {"s.png"};
    sys.exec.Then([&] { sys.CtrlC(); });
    EXPECT_EQ(Korvane_main(), 0);
    EXPECT_EQ(sys.dos.output, "Datatype Skalierung fehlgeschlagen\n");
    EXPECT_EQ(Count("Blt 0,0 -> 4,11 100x40 0xC0"), 1);
    EXPECT_EQ(Count("Blt beyond the bitmap"), 0);
    // Unscaled, each picture pixel moves just by the border offset: 99,39 lands on 103,50. The
    // column to the right of the copy must stay empty.
    EXPECT_EQ(sys.Pixel(4 + 99, 11 + 39), fake::PictureColour(99, 39));
    EXPECT_EQ(sys.Pixel(4 + 100, 11), 0u);
}

TEST_F(Viewer, ScaleQualityFromTheCommandLine) {
    struct {
        std::vector<std::string> words;
        // The value -1 must arrive as its 32-bit pattern, without further sign bits should IPTR be
        // wider.
        IPTR quality;
    } rows[] = {
        {{"p.jpg"}, 1},
        {{"p.jpg", "SQ", "3"}, 3},
        {{"p.jpg", "SCALEQUALITY=3"}, 3},
        {{"p.jpg", "sq=0"}, 0},
        {{"p.jpg", "SQ", "-1"}, 0xFFFFFFFF},
    };
    for (const auto& r : rows) {
        fake::System s;
        s.files["p.jpg"] = {};
        s.dos.words = r.words;
        s.exec.Then([&] { s.CtrlC(); });
        SetUp();
        EXPECT_EQ(Korvane_main(), 0);
        // The first tag list is the probe's, which has no quality tag, and the second is Load's.
        // The assertion also guards the index used below.
        ASSERT_EQ(s.newObjectTags.size(), 2u) << r.words.size();
        EXPECT_EQ(s.newObjectTags[1].back().ti_Tag, 0x800010E0u);
        EXPECT_EQ(s.newObjectTags[1].back().ti_Data, r.quality) << r.words.back();
    }
}

// -------------------------------------------------------------- reports

TEST_F(Viewer, ReportTable) {
    struct {
        const char* what;
        uint32 cls;
        // Code 0xC5 is 0x45 with bit 0x80 set, which marks a raw key's release. The Esc rows vary
        // the qualifier to show that it has no influence.
        uint16 code, qualifier;
        bool ends;
    } rows[] = {
        {"close gadget", IDCMP_CLOSEWINDOW, 0, 0, true},
        {"Esc", IDCMP_RAWKEY, 0x45, 0, true},
        {"Shift+Esc", IDCMP_RAWKEY, 0x45, IEQUALIFIER_LSHIFT, true},
        {"Ctrl+Alt+Esc", IDCMP_RAWKEY, 0x45, IEQUALIFIER_CONTROL | IEQUALIFIER_LALT, true},
        {"repeated Esc", IDCMP_RAWKEY, 0x45, IEQUALIFIER_REPEAT, true},
        {"Esc released", IDCMP_RAWKEY, 0xC5, 0, false},
        {"space", IDCMP_RAWKEY, 0x40, 0, false},
        {"Q", IDCMP_RAWKEY, 0x10, 0, false},
        {"Return", IDCMP_RAWKEY, 0x44, 0, false},
        {"left button", IDCMP_MOUSEBUTTONS, SELECTDOWN, 0, false},
        {"left button released", IDCMP_MOUSEBUTTONS, SELECTUP, 0, false},
        {"right button", IDCMP_MOUSEBUTTONS, MENUDOWN, IEQUALIFIER_RBUTTON, false},
        {"middle button", IDCMP_MOUSEBUTTONS, MIDDLEDOWN, 0, false},
    };
    for (const auto& r : rows) {
        fake::System s;
        s.files["p.jpg"] = {};
        s.dos.words = {"p.jpg"};
        // If the report does not end the program, the Ctrl-C after it does.
        s.exec.Then([&] { s.Report(r.cls, r.code, r.qualifier); });
        s.exec.Then([&] { s.CtrlC(); });
        SetUp();
        EXPECT_EQ(Korvane_main(), 0) << r.what;
        // A report that ends the program leaves one Wait. Any other is taken and replied to, and a
        // second Wait then receives the Ctrl-C.
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "Wait"), r.ends ? 1 : 2) << r.what;
        EXPECT_EQ(s.reportsReplied, 1) << r.what;
        EXPECT_FALSE(s.exec.sleptForEver) << r.what;
        EXPECT_EQ(s.dos.output, "") << r.what;
    }
}

// Five reports arrive during a single Wait, with the close gadget third. The two behind it must
// still be fetched and replied to, though the decision to end has been made.
TEST_F(Viewer, EveryPendingReportIsRepliedBeforeTheWindowCloses) {
    sys.files["p.jpg"] = {};
    sys.dos.words = {"p.jpg"};
    sys.exec.Then([&] {
        sys.Report(IDCMP_MOUSEBUTTONS, SELECTDOWN);
        sys.Report(IDCMP_RAWKEY, 0x20);
        sys.Report(IDCMP_CLOSEWINDOW, 0);
        sys.Report(IDCMP_RAWKEY, 0x45);
        sys.Report(IDCMP_MOUSEBUTTONS, SELECTUP);
    });
    EXPECT_EQ(Korvane_main(), 0);
    EXPECT_EQ(Count("Wait"), 1);
    EXPECT_EQ(sys.reportsSent, 5);
    EXPECT_EQ(sys.reportsReplied, 5);
    EXPECT_EQ(sys.unrepliedAtClose, 0);
}

TEST_F(Viewer, CtrlCEnds) {
    struct {
        const char* what;
        bool duringLoad;  // else: pressed while the picture is shown
    } rows[] = {{"while shown", false}, {"during the load, pending for the first wait", true}};
    for (const auto& r : rows) {
        fake::System s;
        fake::PictureEntry f;
        // The hook raises the break inside Load, before the viewer has waited at all. The signal
        // stays set, so the first Wait returns at once and the count is 1.
        if (r.duringLoad) f.onLayout = [&] { s.CtrlC(); };
        s.files["p.jpg"] = f;
        s.dos.words = {"p.jpg"};
        if (!r.duringLoad) {
            // The space key does not end the program, so the break meets the second Wait, after a
            // report has been handled.
            s.exec.Then([&] { s.Report(IDCMP_RAWKEY, 0x40); });
            s.exec.Then([&] { s.CtrlC(); });
        }
        SetUp();
        EXPECT_EQ(Korvane_main(), 0) << r.what;
        EXPECT_FALSE(s.exec.sleptForEver) << r.what;
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "Wait"), r.duringLoad ? 1 : 2) << r.what;
        // The picture is shown before the pending break is seen.
        auto blt = std::find_if(s.log.begin(), s.log.end(), [](const std::string& e) { return e.rfind("Blt", 0) == 0; });
        auto wait = std::find(s.log.begin(), s.log.end(), "Wait");
        // If no blit was logged, its iterator is the end of the log and the comparison fails as it
        // should.
        EXPECT_LT(blt, wait) << r.what;
        EXPECT_EQ(s.unrepliedAtClose, 0) << r.what;
    }
}

}  // namespace
