#include "fake_gui.h"

#include <algorithm>
#include <cstring>
#include <utility>


struct BitMap {
    int width, height;
    std::vector<uint32> pixels;
};
struct RastPort {
    fake::System* sys;
};
struct Object {
    const std::string name;
    fake::PictureEntry file;
    BitMapHeader bmh{};
    int scaledW = 0, scaledH = 0;
    std::unique_ptr<BitMap> dest;
};

namespace fake {

namespace {

std::string Hex(uint32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// The port and the rastport live inside the window's allocation, so one delete ends all three.
// That delete has to go through FakeWindow, the type that was allocated.
struct FakeWindow : Window {
    MsgPort port{};
    RastPort rp{};
};

class Intuition : public IntuitionIFace {
public:
    explicit Intuition(System* s) : s_(s) {}
    Window* OpenWindowTagList(const NewWindow*, const TagItem* tags) override {
        s_->log.push_back("OpenWindow");
        int innerW = 0, innerH = 0;
        for (const TagItem* t = tags; t->ti_Tag != TAG_DONE; ++t) {
            s_->windowTags.push_back(*t);
            if (t->ti_Tag == WA_InnerWidth) innerW = static_cast<int>(t->ti_Data);
            if (t->ti_Tag == WA_InnerHeight) innerH = static_cast<int>(t->ti_Data);
        }
        if (!s_->windowOpens) return nullptr;
        auto* w = new FakeWindow{};
        w->port.mp_SigBit = 20;
        w->UserPort = &w->port;
        w->rp.sys = s_;
        w->RPort = &w->rp;
        w->BorderLeft = s_->borderLeft;
        w->BorderTop = s_->borderTop;
        w->BorderRight = s_->borderRight;
        w->BorderBottom = s_->borderBottom;
        w->Width = static_cast<int16>(innerW + w->BorderLeft + w->BorderRight);
        w->Height = static_cast<int16>(innerH + w->BorderTop + w->BorderBottom);
        s_->windowWidth = w->Width;
        s_->windowHeight = w->Height;
        s_->windowPixels.assign(size_t(w->Width) * size_t(w->Height), 0);
        s_->window = w;
        return w;
    }
    void CloseWindow(Window* w) override {
        s_->log.push_back("CloseWindow");
        int left = 0;
        while (Message* m = s_->exec.GetMsg(w->UserPort)) {
            ++left;
            delete reinterpret_cast<IntuiMessage*>(m);
        }
        s_->unrepliedAtClose = left;
        delete static_cast<FakeWindow*>(w);
        s_->window = nullptr;
    }
    void SetWindowPointerA(Window* w, const TagItem* tags) override {
        bool busy = false;
        for (const TagItem* t = tags; t->ti_Tag != TAG_DONE; ++t) {
            if (t->ti_Tag == WA_BusyPointer) busy = t->ti_Data != 0;
            else if (t->ti_Tag == WA_Pointer) busy = false;
        }
        s_->busy = busy && w == s_->window;
        s_->log.push_back(s_->busy ? "BusyPointer" : "DefaultPointer");
    }
    uint32 IDoMethodA(Object* o, Msg msg) override {
        s_->log.push_back("Method " + Hex(msg->MethodID));
        const PictureEntry& f = o->file;
        switch (msg->MethodID) {
            case DTM_FRAMEBOX: {
                auto* m = reinterpret_cast<dtFrameBox*>(msg);
                if (!f.frameBox) return 0;
                if (m->dtf_SizeFrameInfo < sizeof(FrameInfo) || m->dtf_FrameInfo != m->dtf_ContentsInfo) return 0;
                m->dtf_FrameInfo->fri_Dimensions.Depth = f.depth;
                return 1;
            }
            case PDTM_SCALE: {
                auto* m = reinterpret_cast<pdtScale*>(msg);
                s_->log.back() += " " + std::to_string(m->ps_NewWidth) + "x" + std::to_string(m->ps_NewHeight) +
                                  " flags " + std::to_string(m->ps_Flags);
                if (!f.scale) return 0;
                o->scaledW = static_cast<int>(m->ps_NewWidth);
                o->scaledH = static_cast<int>(m->ps_NewHeight);
                return 1;
            }
            case DTM_PROCLAYOUT: {
                auto* m = reinterpret_cast<gpLayout*>(msg);
                s_->log.back() += " initial " + std::to_string(m->gpl_Initial);
                if (f.onLayout) f.onLayout();
                if (!f.layout) return 0;
                if (!f.bitmap) return 1;
                const int w = o->scaledW ? o->scaledW : f.width, h = o->scaledH ? o->scaledH : f.height;
                o->dest.reset(new BitMap{w, h, std::vector<uint32>(size_t(w) * size_t(h))});
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        o->dest->pixels[size_t(y) * size_t(w) + size_t(x)] = PictureColour(x * f.width / w, y * f.height / h);
                return 1;
            }
            default:
                return 0;
        }
    }

private:
    System* s_;
};

class Graphics : public GraphicsIFace {
public:
    explicit Graphics(System* s) : s_(s) {}
    void BltBitMapRastPort(const BitMap* src, int16 xs, int16 ys, RastPort* rp, int16 xd, int16 yd, int16 w, int16 h,
                           uint8 minterm) override {
        s_->log.push_back("Blt " + std::to_string(xs) + "," + std::to_string(ys) + " -> " + std::to_string(xd) + "," +
                          std::to_string(yd) + " " + std::to_string(w) + "x" + std::to_string(h) + " " + Hex(minterm));
        // A copy beyond the bitmap would read memory that is not the picture's.
        if (xs < 0 || ys < 0 || xs + w > src->width || ys + h > src->height) {
            s_->log.push_back("Blt beyond the bitmap");
            return;
        }
        // A foreign rastport or another minterm draws nothing; the call is in the log, but the
        // pixels stay untouched.
        if (rp->sys != s_ || minterm != 0xC0) return;
        // Clipped at the window's outer right and bottom edges but not at its borders, so a
        // picture drawn over a border shows in windowPixels.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (xd + x < s_->windowWidth && yd + y < s_->windowHeight)
                    s_->windowPixels[size_t(yd + y) * size_t(s_->windowWidth) + size_t(xd + x)] =
                        src->pixels[size_t(ys + y) * size_t(src->width) + size_t(xs + x)];
    }
    uint32 GetBitMapAttr(const BitMap* bm, uint32 attr) override {
        switch (attr) {
            case BMA_WIDTH: return static_cast<uint32>(bm->width);
            case BMA_HEIGHT: return static_cast<uint32>(bm->height);
            // Fixed, whatever PictureFile::depth says; that value is reported by DTM_FRAMEBOX.
            case BMA_DEPTH: return 24;
            default: return 0;
        }
    }

private:
    System* s_;
};

class DataTypes : public DataTypesIFace {
public:
    explicit DataTypes(System* s) : s_(s) {}
    Object* NewDTObjectA(CONST_STRPTR name, const TagItem* tags) override {
        s_->log.push_back(std::string("NewDTObject ") + name);
        std::vector<TagItem> list;
        for (const TagItem* t = tags; t->ti_Tag != TAG_DONE; ++t) list.push_back(*t);
        // Kept before the name is looked up, so a failed opening leaves its tag list too. TAG_DONE
        // is not part of the copy.
        s_->newObjectTags.push_back(list);
        auto it = s_->files.find(name);
        if (it == s_->files.end()) return nullptr;
        auto* o = new Object{name, it->second, {}, 0, 0, nullptr};
        o->bmh.bmh_Width = it->second.width;
        o->bmh.bmh_Height = it->second.height;
        ++s_->liveObjects;
        return o;
    }
    // Returns how many attributes were answered. A withheld header is not counted and its target
    // is left untouched, while a null bitmap is counted. Both pointers stay the object's property
    // and end with DisposeDTObject.
    uint32 GetDTAttrsA(Object* o, const TagItem* tags) override {
        uint32 n = 0;
        for (const TagItem* t = tags; t->ti_Tag != TAG_DONE; ++t) {
            if (t->ti_Tag == PDTA_BitMapHeader && o->file.header) {
                *reinterpret_cast<BitMapHeader**>(t->ti_Data) = &o->bmh;
                ++n;
            } else if (t->ti_Tag == PDTA_DestBitMap) {
                *reinterpret_cast<BitMap**>(t->ti_Data) = o->dest.get();
                ++n;
            }
        }
        return n;
    }
    void DisposeDTObject(Object* o) override {
        s_->log.push_back("DisposeDTObject");
        --s_->liveObjects;
        delete o;
    }

private:
    System* s_;
};

}  // namespace

System::System() {
    replyPort.mp_SigBit = 30;
    screen.Width = 1024;
    screen.Height = 768;
    base.ActiveScreen = &screen;
    // Wait calls this before it checks the pending signals, so a Wait that returns at once is
    // logged as well.
    exec.onWait = [this] { log.push_back("Wait"); };
    exec.onReply = [this](Message* msg) {
        // Messages with another reply port are not Report's, so they are neither counted nor
        // freed.
        if (msg->mn_ReplyPort != &replyPort) return;
        ++reportsReplied;
        delete reinterpret_cast<IntuiMessage*>(msg);
    };
    dos.trace = &log;
    intuition.reset(new Intuition(this));
    graphics.reset(new Graphics(this));
    datatypes.reset(new DataTypes(this));
    IExec = &exec;
    IDOS = &dos;
    IIntuition = intuition.get();
    IGraphics = graphics.get();
    IDataTypes = datatypes.get();
    IntuitionBase = &base;
}

// Closing a window left open frees its queued messages. The interface pointers are set to null,
// not put back to earlier values, so the lifetimes of two Systems must not overlap.
System::~System() {
    if (window) intuition->CloseWindow(window);
    IExec = nullptr;
    IDOS = nullptr;
    IIntuition = nullptr;
    IGraphics = nullptr;
    IDataTypes = nullptr;
    IntuitionBase = nullptr;
}

void System::Report(uint32 cls, uint16 code, uint16 qualifier) {
    // Without an open window the report is dropped and not counted in reportsSent.
    if (!window) return;
    auto* m = new IntuiMessage{};
    m->ExecMessage.mn_ReplyPort = &replyPort;
    m->Class = cls;
    m->Code = code;
    m->Qualifier = qualifier;
    m->IDCMPWindow = window;
    ++reportsSent;
    exec.PutMsg(window->UserPort, &m->ExecMessage);
}

void System::CtrlC() { exec.Raise(SIGBREAKF_CTRL_C); }

std::vector<std::pair<uint32, IPTR>> Pairs(const std::vector<TagItem>& tags) {
    std::vector<std::pair<uint32, IPTR>> v;
    for (const TagItem& t : tags) v.emplace_back(t.ti_Tag, t.ti_Data);
    return v;
}

}  // namespace fake
