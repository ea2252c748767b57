// The picture datatype on Linux: the object the programs hold.
//
// A new object opens the file once, without blocking, and takes it only
// when it is a regular file (a FIFO or a device would hang the program or
// never end). It reads none of the file's bytes itself: a decode process of
// its own (decode_process.h) probes the picture and decodes it, and answers
// with the header's size and orientation, then with the picture stretched to
// the wanted size (as stored), which the object turns the way the
// orientation says and converts to the screen's pixel format. The probe's
// decode process goes on decoding while the viewer opens its window; the
// load's object of the same file takes it over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "args.h"
#include "decode_client.h"
#include "gui_host.h"
#include "picture_screen.h"
#include "unique_fd.h"

namespace host::gui {

namespace {

// Opens a picture file for reading: -1 unless it is a regular file. The
// open does not block (a FIFO without a writer would wait for one forever).
int OpenRegular(const char* name) {
    UniqueFd fd(::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return -1;
    struct stat st {};
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    return fd.Release();
}

// The decode of the file recognised last, which a later object of the same
// file takes over while it has not served its picture.
std::shared_ptr<DecodeSession> g_last;

std::shared_ptr<DecodeSession> SessionOf(Decoder* decoder, int fd, const std::string& name, uint32 quality) {
    if (g_last && !g_last->Used() && !g_last->Failed() && g_last->Id() == FileId::Of(fd)) return g_last;
    g_last.reset();
    g_last = DecodeSession::Start(decoder, fd, name, quality);
    return g_last;
}

class Picture : public Object {
public:
    Picture(UniqueFd fd, std::string name, std::shared_ptr<DecodeSession> session, const BitMapHeader& bmh,
            int orientation, HostScreen* screen, uint32 quality)
        : fd_(std::move(fd)), name_(std::move(name)), session_(std::move(session)), bmh_(bmh),
          orientation_(orientation), screen_(screen), quality_(quality) {}
    ~Picture() override { Drop(); }

    IPTR Dispatch(Msg message) override {
        switch (message->MethodID) {
            case DTM_FRAMEBOX: return FrameBox(reinterpret_cast<dtFrameBox*>(message));
            case PDTM_SCALE: return Scale(reinterpret_cast<pdtScale*>(message));
            case DTM_PROCLAYOUT: return Layout();
            default: return 0;
        }
    }

    const BitMapHeader* Header() const { return &bmh_; }
    BitMap* Dest() { return dest_.surface ? &dest_ : nullptr; }

private:
    IPTR FrameBox(dtFrameBox* m) {
        if (!m->dtf_FrameInfo || !screen_) return 0;
        FrameInfo fri{};
        SDL_PixelFormat* pf = SDL_AllocFormat(screen_->format);
        if (pf) {
            fri.fri_RedBits = static_cast<uint8>(8 - pf->Rloss);
            fri.fri_GreenBits = static_cast<uint8>(8 - pf->Gloss);
            fri.fri_BlueBits = static_cast<uint8>(8 - pf->Bloss);
            SDL_FreeFormat(pf);
        }
        fri.fri_Resolution = {1, 1};
        fri.fri_Dimensions.Width = static_cast<uint32>(screen_->Width);
        fri.fri_Dimensions.Height = static_cast<uint32>(screen_->Height);
        fri.fri_Dimensions.Depth = static_cast<uint32>(screen_->depth);
        fri.fri_Screen = screen_;
        // Only as much as the caller's record holds.
        std::memcpy(m->dtf_FrameInfo, &fri, std::min<size_t>(m->dtf_SizeFrameInfo, sizeof fri));
        return 1;
    }

    IPTR Scale(const pdtScale* m) {
        const uint64_t bytes = uint64_t(m->ps_NewWidth) * m->ps_NewHeight * 4;
        if (m->ps_NewWidth == 0 || m->ps_NewHeight == 0 || m->ps_NewWidth > 32767 || m->ps_NewHeight > 32767 ||
            bytes > kMaxDecodeBytes / 4)
            return 0;
        width_ = static_cast<int>(m->ps_NewWidth);
        height_ = static_cast<int>(m->ps_NewHeight);
        return 1;
    }

    Uint32 ScreenFormat() const { return screen_ ? screen_->format : Uint32(SDL_PIXELFORMAT_RGB888); }

    IPTR Layout() {
        Drop();
        const int w = bmh_.bmh_Width, h = bmh_.bmh_Height;
        if (w == 0 || h == 0) return 0;
        const bool turn = Transposes(orientation_);
        const int tw = width_ ? width_ : (turn ? h : w), th = height_ ? height_ : (turn ? w : h);
        // As stored: turned, it gives the wanted size.
        const int sw = turn ? th : tw, sh = turn ? tw : th;
        // A second layout asks a decode process of its own.
        if (session_->Used()) {
            session_ = DecodeSession::Start(session_->Server(), fd_.Get(), name_, quality_);
            int hw = 0, hh = 0, ho = 1;
            if (!session_->Header(&hw, &hh, &ho) || hw != w || hh != h) {
                session_->Explain();
                return 0;
            }
        }
        std::vector<uint8_t> rgb;
        if (!session_->Rows(sw, sh, quality_, &rgb)) {
            session_->Explain();
            return 0;
        }
        int ow = 0, oh = 0;
        const std::vector<uint8_t> shown = Orient(std::move(rgb), sw, sh, orientation_, &ow, &oh);
        dest_.surface = ToScreen(shown, ow, oh, ScreenFormat());
        return dest_.surface != nullptr;
    }

    void Drop() {
        if (dest_.surface) SDL_FreeSurface(dest_.surface);
        dest_.surface = nullptr;
    }

    UniqueFd fd_;  // the open file, for a decode process of a later layout
    std::string name_;
    std::shared_ptr<DecodeSession> session_;
    BitMapHeader bmh_;
    int orientation_;
    HostScreen* screen_;
    uint32 quality_;
    int width_ = 0, height_ = 0;  // the scale asked for; 0: none
    BitMap dest_{nullptr};
};

class HostDataTypes : public DataTypesIFace {
public:
    HostDataTypes(HostScreen* screen, Decoder* decoder) : screen_(screen), decoder_(decoder) {}
    // The decode begun last ends with the datatypes, while its parent (and
    // so its process number) is still there.
    ~HostDataTypes() override { g_last.reset(); }

    Object* NewDTObjectA(CONST_STRPTR name, const TagItem* tags) override {
        uint32 sourceType = DTST_FILE, group = 0, quality = 1;
        HostScreen* screen = screen_;
        for (const TagItem* t = tags; t && t->ti_Tag != TAG_DONE; ++t) {
            switch (t->ti_Tag) {
                case DTA_SourceType: sourceType = static_cast<uint32>(t->ti_Data); break;
                case DTA_GroupID: group = static_cast<uint32>(t->ti_Data); break;
                case PDTA_ScaleQuality: quality = static_cast<uint32>(t->ti_Data); break;
                case PDTA_Screen:
                    // Every screen there is here is one of ours.
                    if (t->ti_Data) screen = reinterpret_cast<HostScreen*>(t->ti_Data);
                    break;
                default: break;  // remapping and the V43 mode are what the host always does
            }
        }
        if (!name || sourceType != DTST_FILE || (group != 0 && group != GID_PICTURE)) return nullptr;
        UniqueFd fd(OpenRegular(name));
        if (!fd) return nullptr;
        return Recognise(name, std::move(fd), screen, quality);
    }

    uint32 GetDTAttrsA(Object* object, const TagItem* tags) override {
        auto* pic = dynamic_cast<Picture*>(object);
        if (!pic) return 0;
        uint32 count = 0;
        for (const TagItem* t = tags; t && t->ti_Tag != TAG_DONE; ++t) {
            if (!t->ti_Data) continue;  // nowhere to store it
            switch (t->ti_Tag) {
                case PDTA_BitMapHeader:
                    *reinterpret_cast<const BitMapHeader**>(t->ti_Data) = pic->Header();
                    ++count;
                    break;
                case PDTA_DestBitMap:
                    *reinterpret_cast<BitMap**>(t->ti_Data) = pic->Dest();
                    ++count;
                    break;
                default: break;
            }
        }
        return count;
    }

    void DisposeDTObject(Object* object) override { delete object; }

private:
    // The picture in the open file, as its decode process reads the header.
    Object* Recognise(const std::string& name, UniqueFd fd, HostScreen* screen, uint32 quality) {
        std::shared_ptr<DecodeSession> session = SessionOf(decoder_, fd.Get(), name, quality);
        int w = 0, h = 0, orientation = 1;
        BitMapHeader bmh{};
        if (!session->Header(&w, &h, &orientation) || !Fits(w, h, &bmh)) {
            session->Explain();
            return nullptr;
        }
        return new Picture(std::move(fd), name, std::move(session), bmh, orientation, screen, quality);
    }

    // The header of a picture of w x h pixels, if the platform's header can
    // hold its size.
    static bool Fits(int w, int h, BitMapHeader* bmh) {
        if (w < 0 || h < 0 || w > 65535 || h > 65535) return false;
        *bmh = BitMapHeader{};
        bmh->bmh_Width = static_cast<uint16>(w);
        bmh->bmh_Height = static_cast<uint16>(h);
        bmh->bmh_Depth = 24;
        bmh->bmh_XAspect = bmh->bmh_YAspect = 1;
        bmh->bmh_PageWidth = static_cast<int16>(w > 32767 ? 32767 : w);
        bmh->bmh_PageHeight = static_cast<int16>(h > 32767 ? 32767 : h);
        return true;
    }

    HostScreen* screen_;
    Decoder* decoder_;  // null: every picture fails to load
};

}  // namespace

DataTypesIFace* MakeDataTypes(HostScreen* defaultScreen, Decoder* decoder) {
    return new HostDataTypes(defaultScreen, decoder);
}

void DecodeAhead(Decoder* decoder, const std::vector<std::string>& words, const char* templ) {
    // The words as the program will read them: its first item names the
    // picture, and a number as its second is the scale quality (1 when not
    // given, as the viewer takes it). Words that its template does not take
    // end the program before any picture.
    std::vector<std::string> items(1);
    for (const char* c = templ; *c; ++c) {
        if (*c == ',') items.emplace_back();
        else items.back().push_back(*c);
    }
    std::vector<IPTR> slots(items.size(), 0);
    int32 error = 0;
    shell::ParsedArgs* args = shell::ParseArgs(templ, words, slots.data(), &error);
    if (!args) return;
    uint32 quality = 1;
    if (items.size() >= 2 && items[1].find("/N") != std::string::npos && slots[1])
        quality = static_cast<uint32>(*reinterpret_cast<const int32*>(slots[1]));
    const std::string name = slots[0] ? reinterpret_cast<const char*>(slots[0]) : "";
    shell::FreeParsedArgs(args);
    const UniqueFd fd(OpenRegular(name.c_str()));
    if (fd) g_last = DecodeSession::Start(decoder, fd.Get(), name, quality);
}

}  // namespace host::gui
