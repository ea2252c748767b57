// Korvane, the scaling picture viewer: the size probe, the load through the
// picture datatype, and the copy into the window.
#pragma once

#include "datatypes.h"
#include "graphics.h"
#include "intuition.h"
#include "types.h"

extern Object* dt_Obj;      // the picture being shown; made by Load, released by Unload
extern BitMap* dt_Bitmap;   // dt_Obj's destination bitmap, owned by the object
extern Screen* dt_Scr;      // the screen the picture is remapped for
extern Window* dt_Win;      // the viewer window

// True when the file is a picture whose header gives a non-zero size; the
// size is written whenever the header could be read.
int ErmittleGfxSize(const char* name, uint16* width, uint16* height);

// Loads the picture into dt_Obj, scaled to width x height and remapped for
// dt_Scr, with the busy pointer on dt_Win meanwhile. True when dt_Bitmap
// holds the result. dt_Obj keeps whatever object was made, also on failure.
// The quality is the platform's unsigned long, 32 bits there; it reaches the
// object as a 32-bit tag value.
int Load(const char* name, unsigned long quality, uint16 width, uint16 height);
void Unload();

// Copies the top-left width x height pixels of dt_Bitmap into the window's
// inner area.
void Display(uint16 width, uint16 height);
