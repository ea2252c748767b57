// Korvane: shows a picture stretched to a 160 x 125 window until the close
// gadget, Esc or Ctrl-C.
#include "dos.h"
#include "exec.h"
#include "viewer.h"

CONST_STRPTR gb_ArgTemplate = "NAME/A,SQ=SCALEQUALITY/N";
IPTR gb_Args[2];

void Display(uint16 width, uint16 height) {
    // When the scale failed, the bitmap has the picture's own size, which may
    // be smaller than the window: copy only what it holds.
    const uint32 bmWidth = IGraphics->GetBitMapAttr(dt_Bitmap, BMA_WIDTH);
    const uint32 bmHeight = IGraphics->GetBitMapAttr(dt_Bitmap, BMA_HEIGHT);
    if (bmWidth < width) width = static_cast<uint16>(bmWidth);
    if (bmHeight < height) height = static_cast<uint16>(bmHeight);
    IGraphics->BltBitMapRastPort(dt_Bitmap, 0, 0, dt_Win->RPort, dt_Win->BorderLeft, dt_Win->BorderTop,
                                 static_cast<int16>(width), static_cast<int16>(height), MINTERM_COPY);
}

// Replies every report waiting at the window's port; true when one of them
// asks to end.
static bool HandleReports() {
    bool quit = false;
    while (IntuiMessage* msg = reinterpret_cast<IntuiMessage*>(IExec->GetMsg(dt_Win->UserPort))) {
        switch (msg->Class) {
            case IDCMP_CLOSEWINDOW:
                quit = true;
                break;
            case IDCMP_RAWKEY:
                // Only the key counts, whatever qualifier keys are held.
                if (msg->Code == RAWKEY_ESC) quit = true;
                break;
            default:
                break;
        }
        IExec->ReplyMsg(&msg->ExecMessage);
    }
    return quit;
}

int main() {
    gb_Args[0] = 0;
    gb_Args[1] = 0;
    RDArgs* args = IDOS->ReadArgs(gb_ArgTemplate, gb_Args, nullptr);
    if (!args) {
        IDOS->PrintFault(IDOS->IoErr(), "Korvane");
        return RETURN_ERROR;
    }
    const char* name = reinterpret_cast<const char*>(gb_Args[0]);
    const uint32 quality = gb_Args[1] ? static_cast<uint32>(*reinterpret_cast<const int32*>(gb_Args[1])) : 1;

    dt_Scr = IntuitionBase->ActiveScreen;

    int32 rc = RETURN_ERROR;  // until the picture has been shown
    uint16 width = 0, height = 0;
    if (!ErmittleGfxSize(name, &width, &height)) {
        IDOS->Printf("Bild <%s> kann nicht geladen werden\n", name);
    } else {
        // The window has a fixed inner size, whatever the picture's.
        width = 160;
        height = 125;
        dt_Win = IIntuition->OpenWindowTags(
            nullptr, WA_Left, 30, WA_Top, 30, WA_InnerWidth, width, WA_InnerHeight, height, WA_DragBar, 1,
            WA_Activate, 1, WA_CloseGadget, 1, WA_SmartRefresh, 1, WA_NoCareRefresh, 1, WA_RMBTrap, 1,
            WA_SizeBBottom, 1, WA_IDCMP, IDCMP_MOUSEBUTTONS | IDCMP_CLOSEWINDOW | IDCMP_RAWKEY, WA_Title,
            "Skalierender Bildanzeiger", TAG_DONE);
        if (!dt_Win) {
            IDOS->Printf("\xd6" "ffnen des Fensters fehlgeschlagen.\n");
        } else {
            if (!Load(name, quality, width, height)) {
                IDOS->Printf("Bild <%s> kann nicht geladen werden\n", name);
            } else {
                Display(width, height);
                rc = RETURN_OK;
                const uint32 portSignal = 1u << dt_Win->UserPort->mp_SigBit;
                bool quit = false;
                while (!quit) {
                    const uint32 got = IExec->Wait(portSignal | SIGBREAKF_CTRL_C);
                    // The port is always emptied, also once a report has asked to end.
                    if (HandleReports()) quit = true;
                    if (got & SIGBREAKF_CTRL_C) quit = true;
                }
            }
            IIntuition->CloseWindow(dt_Win);
            dt_Win = nullptr;
        }
    }
    // The object was never added to the window, so it outlives the close.
    Unload();
    IDOS->FreeArgs(args);
    return rc;
}
