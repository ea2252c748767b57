/*
 * Works out from a picture's leading bytes how much data must follow, then holds that against what
 * has arrived. Feed gathers bytes in head_ until ParseHeader can read the header. After that a
 * binary format needs only the running count fed_ to reach need_, while an ASCII PNM has
 * CountSamples bring samples_ down to 0. Once broken_ is set, parsing stops for good and Complete
 * lets the file pass. The chunks must come in file order from the first byte, and Complete gives
 * its verdict on the bytes fed so far.
 */
#include "end_check.h"

#include <algorithm>
#include <cstdlib>

#include "byte_order.h"

namespace host::gui {

namespace {

bool Space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Headers longer than this are no headers a loader would read either.
constexpr size_t kMaxHeader = 64 * 1024;

}  // namespace

EndCheck::EndCheck(const std::string& format)
    : kind_(format == "bmp"    ? Kind::Bmp
            : format == "webp" || format == "ani" ? Kind::Riff
            : format == "pnm"  ? Kind::Pnm
            : format == "ico"  ? Kind::Ico
            : format == "icns" ? Kind::Icns
                               : Kind::None) {}

void EndCheck::Feed(const unsigned char* data, size_t n) {
    // Counted ahead of every early return, because need_ is measured from the start of the file,
    // header included.
    fed_ += n;
    if (broken_) return;
    switch (kind_) {
        case Kind::None:
            return;
        default:
            if (headerKnown_) {
                if (ascii_) CountSamples(data, n);
                return;
            }
        {
            // The cap keeps head_ within kMaxHeader; bytes of this chunk beyond it are not in
            // head_, so an ASCII picture has them counted separately below.
            const size_t taken = std::min(n, kMaxHeader - head_.size());
            head_.append(reinterpret_cast<const char*>(data), taken);
            if (ParseHeader()) {
                if (ascii_) CountSamples(data + taken, n - taken);
            } else if (head_.size() >= kMaxHeader) {
                broken_ = true;
            }
            return;
        }
    }
}

// Starts again from the first byte of head_ at each call, so no position is kept between chunks.
// False also comes back for some headers that set broken_.
bool EndCheck::ParseHeader() {
    const std::string& h = head_;
    const auto* b = reinterpret_cast<const uint8_t*>(h.data());
    if (kind_ == Kind::Riff) {
        if (h.size() < 12) return false;
        if (h.compare(0, 4, "RIFF") != 0) broken_ = true;
        // The RIFF size leaves out the tag and the size field itself: a size of 100 means a file
        // of 108 bytes.
        need_ = 8 + uint64_t(Le32(b + 4));
    } else if (kind_ == Kind::Icns) {
        if (h.size() < 8) return false;
        // "icns" and the whole file's length, big-endian.
        need_ = Be32(b + 4);
    } else if (kind_ == Kind::Ico) {
        // A directory of 16-byte entries, each with its image's size and
        // place; every image must be in the file.
        if (h.size() < 6) return false;
        const size_t count = Le16(b + 4);
        if (h.size() < 6 + 16 * count) {
            // A directory of 4096 entries takes 65542 bytes and could never fit in head_, so
            // waiting for more is pointless.
            if (6 + 16 * count > kMaxHeader) broken_ = true;
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            const size_t entry = 6 + 16 * i;
            // Keeps the furthest end of an image: one of 1000 bytes at offset 22 needs 1022. The
            // sum is 64 bits wide, so it cannot wrap.
            need_ = std::max(need_, uint64_t(Le32(b + entry + 12)) + Le32(b + entry + 8));
        }
    } else if (kind_ == Kind::Bmp) {
        if (h.size() < 18) return false;
        const uint32_t offset = Le32(b + 10), headerSize = Le32(b + 14);
        uint64_t width, height, bits, compression = 0, imageSize = 0;
        if (headerSize == 12) {  // the old OS/2 header: 16-bit sizes, never compressed
            if (h.size() < 26) return false;
            width = Le16(b + 18);
            height = Le16(b + 20);
            bits = Le16(b + 24);
        } else {
            if (h.size() < 38) return false;
            // Signed: a negative height is a picture stored top row first.
            width = static_cast<uint64_t>(std::abs(int64_t(int32_t(Le32(b + 18)))));
            height = static_cast<uint64_t>(std::abs(int64_t(int32_t(Le32(b + 22)))));
            bits = Le16(b + 28);
            compression = Le32(b + 30);
            imageSize = Le32(b + 34);
        }
        // For example, 10 pixels of 24 bits are 240 bits, rounded up to 8 words or 32 bytes; 5
        // such rows at offset 54 need 214 bytes.
        if (compression == 0 || compression == 3 || compression == 6) {
            // Rows of whole 32-bit words, every one of them in the file.
            need_ = uint64_t(offset) + (width * bits + 31) / 32 * 4 * height;
        } else if ((compression == 1 || compression == 2) && imageSize > 0) {
            need_ = uint64_t(offset) + imageSize;  // run-length data of the size given
        } else {
            // Without a usable size there is nothing to compare with.
            broken_ = true;
        }
    } else {  // PNM: magic, width, height and (except for bitmaps) the largest value
        if (h.size() < 2) return false;
        if (h[0] != 'P' || h[1] < '1' || h[1] > '6') {
            broken_ = true;
            return false;
        }
        const int type = h[1] - '0';
        ascii_ = type <= 3;
        bits_ = type == 1 || type == 4;
        const int wanted = bits_ ? 2 : 3;
        uint64_t values[3] = {0, 0, 0};
        int got = 0;
        size_t i = 2;
        while (got < wanted) {
            while (i < h.size() && (Space(static_cast<unsigned char>(h[i])) || h[i] == '#')) {
                if (h[i] == '#')
                    while (i < h.size() && h[i] != '\n' && h[i] != '\r') ++i;
                else
                    ++i;
            }
            if (i >= h.size()) return false;
            if (h[i] < '0' || h[i] > '9') {
                broken_ = true;
                return false;
            }
            uint64_t v = 0;
            while (i < h.size() && h[i] >= '0' && h[i] <= '9') {
                // Capped at 2^32, so a long string of digits cannot wrap v.
                v = std::min<uint64_t>(v * 10 + uint64_t(h[i] - '0'), uint64_t(1) << 32);
                ++i;
            }
            if (i >= h.size()) return false;  // the number may go on
            values[got++] = v;
        }
        const uint64_t width = values[0], height = values[1], maxval = values[2];
        if (ascii_) {
            samples_ = width * height * (type == 3 ? 3 : 1);
            headerKnown_ = true;
            // Here i is just past the last header number. The samples already in head_ must be
            // counted before it is cleared.
            CountSamples(reinterpret_cast<const unsigned char*>(h.data()) + i, h.size() - i);
            head_.clear();
            return true;
        }
        // One blank ends the header; the raster follows.
        const uint64_t bytes = maxval > 255 ? 2 : 1;
        // A P4 row packs 8 pixels a byte, so 10 pixels take 2 bytes; a P6 row of 10 with two-byte
        // samples takes 60.
        const uint64_t row = type == 4 ? (width + 7) / 8 : width * bytes * (type == 6 ? 3 : 1);
        need_ = uint64_t(i) + 1 + row * height;
    }
    headerKnown_ = true;
    head_.clear();
    return true;
}

// inNumber_ and inComment_ outlive the call, so a number or comment split between two chunks is
// still taken as one. Stopping at 0 keeps samples_ from wrapping.
void EndCheck::CountSamples(const unsigned char* data, size_t n) {
    for (size_t i = 0; i < n && samples_ > 0; ++i) {
        const unsigned char c = data[i];
        if (inComment_) {
            inComment_ = c != '\n' && c != '\r';
            continue;
        }
        if (c == '#') {
            inComment_ = true;
            // A comment also ends a number; its closing line end is consumed above without
            // touching inNumber_.
            inNumber_ = false;
        } else if (c >= '0' && c <= '9') {
            // A bitmap's samples are single digits, blanks between them optional.
            if (bits_ || !inNumber_) --samples_;
            inNumber_ = true;
        } else {
            inNumber_ = false;
        }
    }
}

bool EndCheck::Complete() const {
    switch (kind_) {
        case Kind::None: return true;
        default:
            if (broken_) return true;
            // The input ended inside the header, or nothing was fed at all.
            if (!headerKnown_) return false;
            return ascii_ ? samples_ == 0 : fed_ >= need_;
    }
}

}  // namespace host::gui
