// intuition.library: screens, windows, their reports (IDCMP) and the method
// call of objects.
#pragma once

#include <array>

#include "exec.h"
#include "graphics.h"
#include "types.h"

// Turns the arguments of a varargs-style call (tag, value, ..., TAG_DONE)
// into a tag list. One TAG_DONE more is always added, so that a list whose
// caller forgot it still ends.
template <class... A>
std::array<TagItem, (sizeof...(A) + 1) / 2 + 1> MakeTagList(A... args) {
    const IPTR v[] = {ToIPTR(args)..., 0, 0, 0};
    std::array<TagItem, (sizeof...(A) + 1) / 2 + 1> tags{};
    for (size_t i = 0; i + 1 < tags.size(); ++i) tags[i] = {static_cast<Tag>(v[2 * i]), v[2 * i + 1]};
    return tags;
}

// Window attributes of OpenWindowTags and SetWindowPointer.
enum : Tag {
    WA_Left = 0x80000064,
    WA_Top = 0x80000065,
    WA_Width = 0x80000066,
    WA_Height = 0x80000067,
    WA_IDCMP = 0x8000006A,
    WA_Title = 0x8000006E,
    WA_InnerWidth = 0x80000076,
    WA_InnerHeight = 0x80000077,
    WA_DragBar = 0x80000082,
    WA_CloseGadget = 0x80000084,
    WA_NoCareRefresh = 0x80000087,
    WA_Activate = 0x80000089,
    WA_RMBTrap = 0x8000008A,
    WA_SmartRefresh = 0x8000008D,
    WA_SizeBBottom = 0x8000008F,
    WA_Pointer = 0x80000097,
    WA_BusyPointer = 0x80000098,
};

// Report classes.
enum : uint32 {
    IDCMP_NEWSIZE = 0x2,
    IDCMP_MOUSEBUTTONS = 0x8,
    IDCMP_CLOSEWINDOW = 0x200,
    IDCMP_RAWKEY = 0x400,
};

// Codes of IDCMP_MOUSEBUTTONS; a release has 0x80 added.
enum : uint16 {
    SELECTDOWN = 0x68,
    MENUDOWN = 0x69,
    MIDDLEDOWN = 0x6A,
    SELECTUP = SELECTDOWN | 0x80,
    MENUUP = MENUDOWN | 0x80,
    MIDDLEUP = MIDDLEDOWN | 0x80,
};

// Raw key codes of IDCMP_RAWKEY that programs test; a release has
// IECODE_UP_PREFIX added.
enum : uint16 {
    IECODE_UP_PREFIX = 0x80,
    RAWKEY_ESC = 0x45,
};

// Qualifier bits: the keys and buttons held when the report was made.
enum : uint16 {
    IEQUALIFIER_LSHIFT = 0x0001,
    IEQUALIFIER_RSHIFT = 0x0002,
    IEQUALIFIER_CAPSLOCK = 0x0004,
    IEQUALIFIER_CONTROL = 0x0008,
    IEQUALIFIER_LALT = 0x0010,
    IEQUALIFIER_RALT = 0x0020,
    IEQUALIFIER_LCOMMAND = 0x0040,
    IEQUALIFIER_RCOMMAND = 0x0080,
    IEQUALIFIER_NUMERICPAD = 0x0100,
    IEQUALIFIER_REPEAT = 0x0200,
    IEQUALIFIER_MIDBUTTON = 0x1000,
    IEQUALIFIER_RBUTTON = 0x2000,
    IEQUALIFIER_LEFTBUTTON = 0x4000,
};

struct Window;

struct Screen {
    Screen* NextScreen;
    Window* FirstWindow;
    int16 LeftEdge, TopEdge;
    int16 Width, Height;
    CONST_STRPTR Title;
};

struct Menu;
struct Requester;
struct Gadget;
struct Image;
struct Layer;
struct TextFont;
struct IntuiMessage;

// A window and its reports, laid out as on the platform in a 32-bit build
// (members on 2-byte boundaries, see exec.h). The host fills what programs
// read; the rest stays zero.
#if PLATFORM_LAYOUT
#pragma pack(push, 2)
#endif

struct Window {
    Window* NextWindow;
    int16 LeftEdge, TopEdge;  // outer top-left corner on the screen
    int16 Width, Height;      // outer size, borders included
    int16 MouseY, MouseX;
    int16 MinWidth, MinHeight;
    uint16 MaxWidth, MaxHeight;
    uint32 Flags;
    Menu* MenuStrip;
    CONST_STRPTR Title;
    Requester* FirstRequest;
    Requester* DMRequest;
    int16 ReqCount;
    Screen* WScreen;
    RastPort* RPort;  // the whole window; the inner area starts at (BorderLeft, BorderTop)
    int8 BorderLeft, BorderTop, BorderRight, BorderBottom;
    RastPort* BorderRPort;
    Gadget* FirstGadget;
    Window* Parent;
    Window* Descendant;
    uint16* Pointer;
    int8 PtrHeight, PtrWidth;
    int8 XOffset, YOffset;
    uint32 IDCMPFlags;
    MsgPort* UserPort;  // where the window's reports arrive
    MsgPort* WindowPort;
    IntuiMessage* MessageKey;
    uint8 DetailPen, BlockPen;
    Image* CheckMark;
    STRPTR ScreenTitle;
    int16 GZZMouseX, GZZMouseY;
    int16 GZZWidth, GZZHeight;
    uint8* ExtData;
    int8* UserData;
    Layer* WLayer;
    TextFont* IFont;
    uint32 MoreFlags;
};

struct IntuiMessage {
    Message ExecMessage;
    uint32 Class;
    uint16 Code;
    uint16 Qualifier;
    APTR IAddress;
    int16 MouseX, MouseY;  // relative to the window's top-left corner
    uint32 Seconds, Micros;
    Window* IDCMPWindow;
    IntuiMessage* SpecialLink;
};

#if PLATFORM_LAYOUT
#pragma pack(pop)
#endif
static_assert(!PLATFORM_LAYOUT || (sizeof(Window) == 136 && offsetof(Window, RPort) == 50 &&
                                   offsetof(Window, BorderLeft) == 54 && offsetof(Window, UserPort) == 86),
              "Window keeps the platform's layout");
static_assert(!PLATFORM_LAYOUT || (sizeof(IntuiMessage) == 52 && offsetof(IntuiMessage, Class) == 20),
              "IntuiMessage keeps the platform's layout");

struct NewWindow;  // the old way of describing a window; always null here

// The library base, of which programs read the active screen. C++ lets the
// variable below share the type's name, as programs expect.
struct IntuitionBase {
    Window* ActiveWindow;
    Screen* ActiveScreen;
    Screen* FirstScreen;
};
extern struct IntuitionBase* IntuitionBase;

// An object of an object-oriented library (a datatype, say); its layout is
// private to the library that made it.
struct Object;

// A method message: every record starts with the method's id.
struct MsgHeader {
    uint32 MethodID;
};
typedef MsgHeader* Msg;

struct IntuitionIFace {
    virtual ~IntuitionIFace() = default;
    // Null when the window cannot be opened.
    virtual Window* OpenWindowTagList(const NewWindow* newWindow, const TagItem* tags) = 0;
    virtual void CloseWindow(Window* window) = 0;
    virtual void SetWindowPointerA(Window* window, const TagItem* tags) = 0;
    // Sends the method message to the object; the result is the method's,
    // a 32-bit value as on the platform (the methods used here return truth
    // values, never a pointer).
    virtual uint32 IDoMethodA(Object* object, Msg message) = 0;

    template <class... A>
    Window* OpenWindowTags(const NewWindow* newWindow, A... tags) {
        return OpenWindowTagList(newWindow, MakeTagList(tags...).data());
    }
    template <class... A>
    void SetWindowPointer(Window* window, A... tags) {
        SetWindowPointerA(window, MakeTagList(tags...).data());
    }
};

extern IntuitionIFace* IIntuition;
