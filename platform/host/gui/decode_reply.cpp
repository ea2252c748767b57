/*
 * Writes the records as 32-bit words in front of their payload, and checks them again on arrival.
 * ReplyReader is a state machine: Feed moves it from the hello to the header, Want opens it for
 * rows, and Feed collects those until the size asked for is reached. A reader therefore feeds
 * until kHeader, calls Want once, then feeds until kPicture, and calls End if the channel closes.
 * Failure is final, and its first reason stays. Apart from this, a per-thread slot holds the last
 * failure noted in a decode.
 */
#include "decode_reply.h"
#include "decode_failure.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <initializer_list>

namespace host::gui {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    // Grown first, then written: at -O3 GCC 12 warns, wrongly, of an
    // overflow for an insert of four bytes into a vector that grows from empty.
    const size_t at = out.size();
    out.resize(at + 4);
    // Uses an offset because resize may move the storage.
    std::memcpy(&out[at], &v, 4);
}

// The caller has checked that four bytes are there; the copy spares it any care about alignment.
uint32_t Get32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// One word for the type and one for each field: a hello takes 8 bytes, a header or a want 16. Feed
// and ParseWant insist on exactly these lengths, so a new field must change both sides.
std::vector<uint8_t> Record(RecordType type, std::initializer_list<uint32_t> fields) {
    std::vector<uint8_t> out;
    Put32(out, uint32_t(type));
    for (uint32_t f : fields) Put32(out, f);
    return out;
}

bool InRange(uint32_t side) { return side >= 1 && side <= kMaxSide; }

}  // namespace

const char* DecodeReasonText(DecodeReason reason) {
    switch (reason) {
        case DecodeReason::kNone: return "no failure";
        case DecodeReason::kCutShort: return "the file ends before the picture does";
        case DecodeReason::kBroken: return "the picture's data is broken";
        case DecodeReason::kOverBudget: return "the picture needs more memory than its budget";
        case DecodeReason::kUnsupported: return "no reader recognises the file or its header";
        case DecodeReason::kKilled: return "the decode process was killed";
        case DecodeReason::kCancelled: return "the decode was cancelled";
        case DecodeReason::kMalformed: return "the decode process sent a malformed reply";
        case DecodeReason::kNoAnswer: return "the decode process ended without an answer";
        case DecodeReason::kNoDecoder: return "there is no decode process";
    }
    // Reached only by a number cast to the enum that names none of its values.
    return "unknown reason";
}

std::vector<uint8_t> HelloRecord(uint32_t pid) { return Record(RecordType::kHello, {pid}); }
std::vector<uint8_t> HeaderRecord(uint32_t width, uint32_t height, uint32_t orientation) {
    return Record(RecordType::kHeader, {width, height, orientation});
}
std::vector<uint8_t> FailedRecord(DecodeReason reason) { return Record(RecordType::kFailed, {uint32_t(reason)}); }
std::vector<uint8_t> EndedRecord(int32_t waitStatus) { return Record(RecordType::kEnded, {uint32_t(waitStatus)}); }
std::vector<uint8_t> WantRecord(uint32_t width, uint32_t height, uint32_t quality) {
    return Record(RecordType::kWant, {width, height, quality});
}
void PutRowsHeader(uint8_t* at) {
    const uint32_t type = uint32_t(RecordType::kRows);
    std::memcpy(at, &type, 4);
}

// The outputs are written only once every check has passed; the quality is handed on unchecked.
bool ParseWant(const uint8_t* data, size_t n, uint64_t maxBytes, uint32_t* width, uint32_t* height,
               uint32_t* quality) {
    if (!data || n != 16 || Get32(data) != uint32_t(RecordType::kWant)) return false;
    const uint32_t w = Get32(data + 4), h = Get32(data + 8);
    // Widened before multiplying: 40000 x 40000 x 3 is 4,800,000,000, which in 32 bits would wrap
    // to 505,032,704 and could pass the limit.
    if (!InRange(w) || !InRange(h) || uint64_t(w) * h * 3 > maxBytes) return false;
    *width = w;
    *height = h;
    *quality = Get32(data + 12);
    return true;
}

// Drops the rows gathered so far, so that part of a picture is never taken for a whole one.
ReplyReader::Step ReplyReader::Fail(DecodeReason reason, int signal) {
    stage_ = Stage::kFailed;
    reason_ = reason;
    signal_ = signal;
    rows_.clear();
    rows_.shrink_to_fit();
    return Step::kFailed;
}

ReplyReader::Step ReplyReader::Feed(const uint8_t* data, size_t n, bool truncated) {
    // Keeps the first reason: the Ended record that follows a child's refusal must not turn it
    // into kNoAnswer.
    if (stage_ == Stage::kFailed) return Step::kFailed;
    if (truncated || !data || n < 4) return Fail(DecodeReason::kMalformed);
    const uint32_t type = Get32(data);
    if (type == uint32_t(RecordType::kEnded)) {
        if (n != 8) return Fail(DecodeReason::kMalformed);
        ended_ = true;
        // The usual end after a whole picture, which leaves the rows in place.
        if (stage_ == Stage::kDone) return Step::kMore;
        const int status = int(Get32(data + 4));
        // A status of 9 gives kKilled with signal 9; an exit, even with code 0, gives kNoAnswer,
        // as does the 0 sent when the fork failed.
        if (WIFSIGNALED(status)) return Fail(DecodeReason::kKilled, WTERMSIG(status));
        return Fail(DecodeReason::kNoAnswer);
    }
    if (ended_) return Fail(DecodeReason::kMalformed);  // nothing comes after the end
    if (type == uint32_t(RecordType::kFailed)) {
        if (n != 8 || stage_ == Stage::kHello || stage_ == Stage::kDone) return Fail(DecodeReason::kMalformed);
        const uint32_t reason = Get32(data + 4);
        // A child cannot claim to have been killed or to be no decoder: those
        // the viewer finds out itself.
        if (reason == 0 || reason > kLastDecodeReason || reason == uint32_t(DecodeReason::kKilled) ||
            reason == uint32_t(DecodeReason::kNoDecoder))
            return Fail(DecodeReason::kMalformed);
        // Only 1 to 4 and 6 to 8 get here, so the cast names a real reason.
        return Fail(DecodeReason(reason));
    }
    switch (stage_) {
        case Stage::kHello:
            if (type != uint32_t(RecordType::kHello) || n != 8 || Get32(data + 4) == 0)
                return Fail(DecodeReason::kMalformed);
            pid_ = Get32(data + 4);
            stage_ = Stage::kHeader;
            return Step::kMore;
        case Stage::kHeader: {
            if (type != uint32_t(RecordType::kHeader) || n != 16) return Fail(DecodeReason::kMalformed);
            const uint32_t w = Get32(data + 4), h = Get32(data + 8), o = Get32(data + 12);
            // A side of 0 is a header all the same (the probe reports it);
            // such a picture has no rows to want.
            if (w > kMaxSide || h > kMaxSide || o < 1 || o > 8) return Fail(DecodeReason::kMalformed);
            width_ = w;
            height_ = h;
            orientation_ = o;
            stage_ = Stage::kIdle;
            return Step::kHeader;
        }
        case Stage::kRows: {
            if (type != uint32_t(RecordType::kRows) || n <= kRowsHeader) return Fail(DecodeReason::kMalformed);
            const size_t bytes = n - kRowsHeader;
            // rows_ never exceeds expected_, so the subtraction cannot wrap. For 100 x 50 pixels
            // 15000 bytes are due: with 10000 held, 5000 more complete the picture and 5001 fail.
            if (bytes > expected_ - rows_.size()) return Fail(DecodeReason::kMalformed);  // more than asked
            rows_.insert(rows_.end(), data + kRowsHeader, data + n);
            if (rows_.size() < expected_) return Step::kMore;
            stage_ = Stage::kDone;
            return Step::kPicture;
        }
        case Stage::kIdle:   // nothing is due before the viewer's want
        case Stage::kDone:   // nor after the picture
        case Stage::kFailed: break;
    }
    return Fail(DecodeReason::kMalformed);
}

// A close after the last row still counts as success, with or without an Ended record; one in the
// middle of the rows is a failure.
ReplyReader::Step ReplyReader::End() {
    if (stage_ == Stage::kDone) return Step::kPicture;
    if (stage_ == Stage::kFailed) return Step::kFailed;
    return Fail(DecodeReason::kNoAnswer);
}

// Only prepares the reader; sending the WantRecord is up to the caller.
bool ReplyReader::Want(uint32_t width, uint32_t height, uint64_t maxBytes) {
    if (stage_ != Stage::kIdle || !InRange(width) || !InRange(height)) return false;
    const uint64_t bytes = uint64_t(width) * height * 3;
    if (bytes > maxBytes) return false;
    expected_ = bytes;
    rows_.clear();
    rows_.reserve(size_t(bytes));
    // Set last, so a reserve that throws leaves the stage at kIdle.
    stage_ = Stage::kRows;
    return true;
}

}  // namespace host::gui

namespace host::gui {

namespace {
thread_local DecodeReason t_failure = DecodeReason::kNone;
}

void NoteDecodeFailure(DecodeReason reason) { t_failure = reason; }

// Clears as it reads, so an old reason is not blamed on the next picture.
DecodeReason TakeDecodeFailure() {
    const DecodeReason r = t_failure;
    t_failure = DecodeReason::kNone;
    return r;
}

}  // namespace host::gui
