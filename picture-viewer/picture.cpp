// The size probe and the load of the picture through the picture datatype.
#include <cstring>

#include "dos.h"
#include "viewer.h"

Object* dt_Obj = nullptr;
BitMap* dt_Bitmap = nullptr;
Screen* dt_Scr = nullptr;
Window* dt_Win = nullptr;

int ErmittleGfxSize(const char* name, uint16* width, uint16* height) {
    // Only the header is wanted: no screen, no remapping, no scaling.
    Object* obj = IDataTypes->NewDTObject(name, DTA_SourceType, DTST_FILE, DTA_GroupID, GID_PICTURE, TAG_DONE);
    if (!obj) {
        IDOS->Printf("Kann Datei <%s> nicht laden !\n", name);
        return 0;
    }
    int ok = 0;
    BitMapHeader* bmh = nullptr;
    if (IDataTypes->GetDTAttrs(obj, PDTA_BitMapHeader, &bmh, TAG_DONE) != 0 && bmh) {
        // Copied before the object goes, which takes the header with it.
        *width = bmh->bmh_Width;
        *height = bmh->bmh_Height;
        ok = *width != 0 && *height != 0;
    } else {
        IDOS->Printf("Bildgr\xf6\xdf" "e kann nicht ermittelt werden !\n");
    }
    IDataTypes->DisposeDTObject(obj);
    return ok;
}

int Load(const char* name, unsigned long quality, uint16 width, uint16 height) {
    FrameInfo fri;
    dtFrameBox dtf;
    std::memset(&fri, 0, sizeof fri);
    std::memset(&dtf, 0, sizeof dtf);

    IIntuition->SetWindowPointer(dt_Win, WA_BusyPointer, 1, TAG_DONE);

    dt_Obj = IDataTypes->NewDTObject(name, DTA_SourceType, DTST_FILE, DTA_GroupID, GID_PICTURE,
                                     PDTA_DestMode, PMODE_V43, PDTA_Remap, 1, PDTA_Screen, dt_Scr,
                                     PDTA_FreeSourceBitMap, 1, PDTA_ScaleQuality, quality, TAG_DONE);
    if (!dt_Obj) {
        IDOS->Printf("Kein passender Datentyp ?\n");
    } else {
        dtf.MethodID = DTM_FRAMEBOX;
        dtf.dtf_GInfo = nullptr;
        dtf.dtf_ContentsInfo = &fri;  // one record serves as input and output
        dtf.dtf_FrameInfo = &fri;
        dtf.dtf_SizeFrameInfo = sizeof fri;
        dtf.dtf_FrameFlags = 0;
        if (IIntuition->IDoMethodA(dt_Obj, reinterpret_cast<Msg>(&dtf)) == 0 || fri.fri_Dimensions.Depth == 0) {
            IDOS->Printf("Kann Umgebungsdaten nicht ermitteln\n");
        } else {
            // ps_Flags 0: stretched to exactly this size, the aspect ratio is not kept.
            pdtScale ps = {PDTM_SCALE, width, height, 0};
            if (IIntuition->IDoMethodA(dt_Obj, reinterpret_cast<Msg>(&ps)) == 0)
                IDOS->Printf("Datatype Skalierung fehlgeschlagen\n");  // the layout may still succeed

            // Laid out in this task, so the bitmap is complete on return.
            gpLayout gpl = {DTM_PROCLAYOUT, nullptr, 1};
            if (IIntuition->IDoMethodA(dt_Obj, reinterpret_cast<Msg>(&gpl)) == 0) {
                IDOS->Printf("Kann Bild nicht layouten\n");
            } else {
                IDataTypes->GetDTAttrs(dt_Obj, PDTA_DestBitMap, &dt_Bitmap, TAG_DONE);
                if (!dt_Bitmap) IDOS->Printf("Keine Bitmap ?\n");
            }
        }
    }

    IIntuition->SetWindowPointer(dt_Win, WA_Pointer, nullptr, TAG_DONE);
    return dt_Bitmap != nullptr;
}

void Unload() {
    if (dt_Obj) IDataTypes->DisposeDTObject(dt_Obj);
    dt_Obj = nullptr;
}
