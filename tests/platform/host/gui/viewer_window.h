// Korvane's window on the real host, for the tests that show pictures in it:
// each test gets a folder of its own for its pictures, the viewer's globals
// as main starts with them, and the 160 x 125 window that main opens, all
// closed and removed again after the test, whatever its outcome.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "picture_writers.h"
#include "test_dir.h"
#include "viewer.h"

constexpr pictures::Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kBlack{0, 0, 0};

class ViewerWindow : public ::testing::Test {
protected:
    explicit ViewerWindow(const char* folder) : folder_(folder) {}

    void SetUp() override {
        dir_ = test_dir::Make(folder_);
        ASSERT_FALSE(dir_.empty()) << "no temporary directory";
        dt_Obj = nullptr;
        dt_Bitmap = nullptr;
        dt_Scr = IntuitionBase->ActiveScreen;
        dt_Win = IIntuition->OpenWindowTags(nullptr, WA_Left, 30, WA_Top, 30, WA_InnerWidth, 160, WA_InnerHeight,
                                            125, WA_CloseGadget, 1,
                                            WA_IDCMP, IDCMP_MOUSEBUTTONS | IDCMP_CLOSEWINDOW | IDCMP_RAWKEY, WA_Title,
                                            "Skalierender Bildanzeiger", TAG_DONE);
        ASSERT_NE(dt_Win, nullptr);
    }
    void TearDown() override {
        Unload();
        dt_Bitmap = nullptr;
        if (dt_Win) IIntuition->CloseWindow(dt_Win);
        dt_Win = nullptr;
        test_dir::Remove(dir_);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // The colour of pixel (x, y) of an SDL surface: the window's, or a bitmap's.
    static pictures::Rgb PixelOf(SDL_Surface* s, int x, int y) {
        Uint32 px = 0;
        std::memcpy(&px, static_cast<Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                    s->format->BytesPerPixel);
        pictures::Rgb c;
        SDL_GetRGB(px, s->format, &c.r, &c.g, &c.b);
        return c;
    }

    std::string dir_;

private:
    const char* folder_;
};
