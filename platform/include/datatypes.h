// datatypes.library: objects that read a file of some format (here:
// pictures), their attributes and the methods of a picture object.
#pragma once

#include "graphics.h"
#include "intuition.h"
#include "types.h"

// Attributes of NewDTObject and GetDTAttrs.
enum : Tag {
    DTA_GroupID = 0x8000101F,
    DTA_SourceType = 0x80001065,
    PDTA_BitMapHeader = 0x800010C9,
    PDTA_Remap = 0x800010D3,
    PDTA_Screen = 0x800010D4,
    PDTA_FreeSourceBitMap = 0x800010D5,
    PDTA_DestBitMap = 0x800010D7,
    PDTA_ScaleQuality = 0x800010E0,
    PDTA_DestMode = 0x800010FB,
};

enum : uint32 {
    DTST_FILE = 2,               // the name is a file name
    GID_PICTURE = 0x70696374,    // 'pict'
    PMODE_V43 = 1,               // destination bitmap in the screen's own pixel format
};

// Methods.
enum : uint32 {
    DTM_FRAMEBOX = 0x601,
    DTM_PROCLAYOUT = 0x602,
    PDTM_SCALE = 0x662,
};

// A picture's header as the IFF ILBM BMHD chunk lays it out.
struct BitMapHeader {
    uint16 bmh_Width, bmh_Height;  // pixels
    int16 bmh_Left, bmh_Top;
    uint8 bmh_Depth;
    uint8 bmh_Masking;
    uint8 bmh_Compression;
    uint8 bmh_Pad;
    uint16 bmh_Transparent;
    uint8 bmh_XAspect, bmh_YAspect;
    int16 bmh_PageWidth, bmh_PageHeight;
};

struct Point {
    int16 x, y;
};

struct ColorMap;
struct GadgetInfo;

// The display environment that DTM_FRAMEBOX reports. On the 32-bit home
// platform the record is 36 bytes; with 64-bit pointers it is larger, so
// callers pass sizeof(FrameInfo), never a number.
struct FrameInfo {
    uint32 fri_PropertyFlags;
    Point fri_Resolution;
    uint8 fri_RedBits, fri_GreenBits, fri_BlueBits;
    struct {
        uint32 Width, Height, Depth;
    } fri_Dimensions;
    Screen* fri_Screen;
    ColorMap* fri_ColorMap;
    uint32 fri_Flags;
};

struct dtFrameBox {
    uint32 MethodID;  // DTM_FRAMEBOX
    GadgetInfo* dtf_GInfo;
    FrameInfo* dtf_ContentsInfo;  // what the caller has to offer
    FrameInfo* dtf_FrameInfo;     // filled by the object
    uint32 dtf_SizeFrameInfo;
    uint32 dtf_FrameFlags;
};

struct pdtScale {
    uint32 MethodID;  // PDTM_SCALE
    uint32 ps_NewWidth;
    uint32 ps_NewHeight;
    uint32 ps_Flags;  // 0: stretch to exactly the new size
};

struct gpLayout {
    uint32 MethodID;  // DTM_PROCLAYOUT
    GadgetInfo* gpl_GInfo;
    uint32 gpl_Initial;
};

// The records' sizes on the home platform (every method field 32 bits).
static_assert(sizeof(BitMapHeader) == 20, "BitMapHeader is the BMHD chunk");
static_assert(!PLATFORM_LAYOUT || sizeof(FrameInfo) == 36, "FrameInfo keeps the platform's layout");
static_assert(!PLATFORM_LAYOUT || sizeof(dtFrameBox) == 24, "dtFrameBox keeps the platform's layout");
static_assert(sizeof(pdtScale) == 16, "pdtScale is four 32-bit fields");
static_assert(!PLATFORM_LAYOUT || sizeof(gpLayout) == 12, "gpLayout keeps the platform's layout");

struct DataTypesIFace {
    virtual ~DataTypesIFace() = default;
    // Null when the source cannot be opened or no datatype of the wanted
    // group recognises it.
    virtual Object* NewDTObjectA(CONST_STRPTR name, const TagItem* tags) = 0;
    // Stores each asked attribute at the address given as the tag's value;
    // returns how many it could give.
    virtual uint32 GetDTAttrsA(Object* object, const TagItem* tags) = 0;
    virtual void DisposeDTObject(Object* object) = 0;

    template <class... A>
    Object* NewDTObject(CONST_STRPTR name, A... tags) {
        return NewDTObjectA(name, MakeTagList(tags...).data());
    }
    template <class... A>
    uint32 GetDTAttrs(Object* object, A... tags) {
        return GetDTAttrsA(object, MakeTagList(tags...).data());
    }
};

extern DataTypesIFace* IDataTypes;
