// intuition, graphics and datatypes in memory, for the unit tests of a
// program with a window: windows with a pixel buffer, a blitter, and picture
// datatypes whose every answer a test can choose. System adds the fake exec
// and dos, and writes every call that matters for order to one log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datatypes.h"
#include "fake_dos.h"
#include "fake_exec.h"
#include "graphics.h"
#include "intuition.h"

namespace fake {

// An entry of the fake file system: a picture, and how its datatype object
// answers. (The host's gui::PictureFile is another thing: an open file that
// its readers read by offset.)
struct PictureEntry {
    uint16 width = 640, height = 480;
    bool header = true;     // GetDTAttrs gives a BitMapHeader
    bool frameBox = true;   // DTM_FRAMEBOX succeeds
    uint32 depth = 24;      // what it reports as the screen's depth
    bool scale = true;      // PDTM_SCALE succeeds
    bool layout = true;     // DTM_PROCLAYOUT succeeds
    bool bitmap = true;     // a successful layout yields a bitmap
    std::function<void()> onLayout;  // runs during the layout (a Ctrl-C arriving, say)
};

// The colour of a picture's pixel at (x, y) of its own size; the bitmap of
// a scaled picture holds these colours stretched, nearest neighbour.
inline uint32 PictureColour(int x, int y) { return 0xFF000000u | uint32(x & 0xFFF) << 12 | uint32(y & 0xFFF); }

// Installs itself in the interface pointers for its lifetime.
struct System {
    System();
    ~System();

    // exec and dos. The test sets dos.words, the command line, and gives
    // exec.Then what happens each time the program sleeps in Wait, in order:
    // reports arrive, Ctrl-C is pressed.
    Exec exec;
    DOS dos{&exec};

    // Set up by the test.
    std::map<std::string, PictureEntry> files;  // all other names do not exist
    bool windowOpens = true;
    int8 borderLeft = 4, borderTop = 11, borderRight = 18, borderBottom = 2;

    // What the steps do.
    void Report(uint32 cls, uint16 code, uint16 qualifier = 0);
    void CtrlC();

    // Observed.
    std::vector<std::string> log;  // the waits, the shell's calls and those below
    std::vector<std::vector<TagItem>> newObjectTags;  // one list per NewDTObject
    std::vector<TagItem> windowTags;
    int reportsSent = 0, reportsReplied = 0;
    int unrepliedAtClose = -1;
    int liveObjects = 0;
    bool busy = false;
    // The window's pixels (outer size, borders included), kept after close.
    std::vector<uint32> windowPixels;
    int windowWidth = 0, windowHeight = 0;
    uint32 Pixel(int x, int y) const { return windowPixels[size_t(y) * size_t(windowWidth) + size_t(x)]; }

    // Internals shared by the fake interfaces.
    MsgPort replyPort{};
    Window* window = nullptr;
    struct IntuitionBase base{};
    Screen screen{};
    std::unique_ptr<IntuitionIFace> intuition;
    std::unique_ptr<GraphicsIFace> graphics;
    std::unique_ptr<DataTypesIFace> datatypes;
};

// Text of a tag list's entries for comparisons: "tag=value" each.
std::vector<std::pair<uint32, IPTR>> Pairs(const std::vector<TagItem>& tags);

}  // namespace fake
