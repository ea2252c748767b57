// What the viewer and its decode process say to each other over a picture's
// channel, a socket pair of datagram-like records (SOCK_SEQPACKET: a record
// arrives whole or not at all, and never runs into the next one):
//
//   child  -> viewer  Hello   pid                 before it reads the file
//   child  -> viewer  Header  width height orientation   (or Failed reason)
//                     (each side 0 to 65535; orientation 1 to 8)
//   viewer -> child   Want    width height quality       as stored, unturned
//   child  -> viewer  Rows    bytes ... (width * height * 3 in all, RGB)
//                                                        (or Failed reason)
//   zygote -> viewer  Ended   wait status          once the child has gone
//
// The viewer believes nothing it reads: every record goes through
// ReplyReader, which checks each length and value against what it expects
// at that point of the exchange and turns everything else into a failure
// with its reason. It is pure (no system calls), so it can be fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::gui {

// Why a picture could not be had.
enum class DecodeReason : uint32_t {
    kNone = 0,
    kCutShort = 1,     // the file ends before the picture does
    kBroken = 2,       // the picture's data is broken
    kOverBudget = 3,   // it needs more memory than a picture may take
    kUnsupported = 4,  // no reader knows the file, or its header is unreadable
    kKilled = 5,       // the decode process was ended by a signal (a limit, a crash)
    kCancelled = 6,    // the rows were no longer wanted
    kMalformed = 7,    // the decode process said something that makes no sense
    kNoAnswer = 8,     // the decode process ended, or stopped answering, without a word
    kNoDecoder = 9,    // there is no decode process to ask
};
constexpr uint32_t kLastDecodeReason = 9;

// One line of English for the reason; for kKilled with the signal's name.
const char* DecodeReasonText(DecodeReason reason);

enum class RecordType : uint32_t { kHello = 1, kHeader = 2, kRows = 3, kFailed = 4, kEnded = 5, kWant = 6 };

// The largest record either side sends; rows come in records of at most
// kRowChunk bytes.
constexpr size_t kRowChunk = size_t(64) << 10;
constexpr size_t kMaxRecord = kRowChunk + 16;
// The largest picture side either end accepts (the platform's header holds
// 16 bits).
constexpr uint32_t kMaxSide = 65535;

// Records, as their sender writes them (native byte order: both ends are
// the same program on the same machine).
std::vector<uint8_t> HelloRecord(uint32_t pid);
std::vector<uint8_t> HeaderRecord(uint32_t width, uint32_t height, uint32_t orientation);
std::vector<uint8_t> FailedRecord(DecodeReason reason);
std::vector<uint8_t> EndedRecord(int32_t waitStatus);
std::vector<uint8_t> WantRecord(uint32_t width, uint32_t height, uint32_t quality);
// The record header of a Rows record; the bytes follow it in the same record.
constexpr size_t kRowsHeader = 4;
void PutRowsHeader(uint8_t* at);

// A Want as the child reads it: false unless it is one, with a size in
// range and within `maxBytes` of rows.
bool ParseWant(const uint8_t* data, size_t n, uint64_t maxBytes, uint32_t* width, uint32_t* height,
               uint32_t* quality);

// The viewer's side of one exchange.
class ReplyReader {
public:
    enum class Step {
        kMore,     // nothing to act on yet: read the next record
        kHeader,   // the header has come: Width(), Height(), Orientation()
        kPicture,  // all rows have come: Rows()
        kFailed,   // the exchange is over without a picture: Reason(), Signal()
    };

    // One record as it was received. `truncated`: it did not fit the
    // receiver's buffer (it is then malformed, whatever it holds).
    Step Feed(const uint8_t* data, size_t n, bool truncated = false);
    // The channel has closed (no more records will come).
    Step End();
    // After kHeader: the rows wanted, width x height (as stored), each
    // between 1 and kMaxSide, at most maxBytes in all. False when the
    // request itself is out of range (nothing changes then).
    bool Want(uint32_t width, uint32_t height, uint64_t maxBytes);

    uint32_t Pid() const { return pid_; }
    int Width() const { return int(width_); }
    int Height() const { return int(height_); }
    int Orientation() const { return int(orientation_); }
    std::vector<uint8_t>& Rows() { return rows_; }
    DecodeReason Reason() const { return reason_; }
    int Signal() const { return signal_; }  // with kKilled
    bool HeaderKnown() const { return stage_ != Stage::kHello && stage_ != Stage::kHeader && stage_ != Stage::kFailed; }
    bool Over() const { return stage_ == Stage::kDone || stage_ == Stage::kFailed; }
    // Whether the child is known to have gone (its Ended record came).
    bool Ended() const { return ended_; }

private:
    enum class Stage { kHello, kHeader, kIdle, kRows, kDone, kFailed };
    Step Fail(DecodeReason reason, int signal = 0);

    Stage stage_ = Stage::kHello;
    uint32_t pid_ = 0, width_ = 0, height_ = 0, orientation_ = 1;
    uint64_t expected_ = 0;
    std::vector<uint8_t> rows_;
    DecodeReason reason_ = DecodeReason::kNone;
    int signal_ = 0;
    bool ended_ = false;
};

}  // namespace host::gui
