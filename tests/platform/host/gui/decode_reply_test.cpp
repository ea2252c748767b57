// What the viewer believes of its decode process: each exchange, whole or
// broken off or lying, against the step and the reason the reader gives.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode_reply.h"

namespace {

using host::gui::DecodeReason;
using host::gui::ReplyReader;
using Record = std::vector<uint8_t>;

// Builds a record word by word in the machine's own byte order, four bytes each, so that a test
// can make records the proper builders would not: {2, 48, 30} gives 12 bytes, a header lacking its
// last word.
Record Words(std::initializer_list<uint32_t> words) {
    Record r;
    for (uint32_t w : words) {
        uint8_t b[4];
        std::memcpy(b, &w, 4);
        r.insert(r.end(), b, b + 4);
    }
    return r;
}
// Here n counts bytes of pixels, not lines. The whole record is filled first and the header then
// written over its start, so the order of the two steps matters.
Record Rows(size_t n) {
    Record r(host::gui::kRowsHeader + n, 0x7F);
    host::gui::PutRowsHeader(r.data());
    return r;
}

const Record kHello = host::gui::HelloRecord(1234);
// Width 48, height 30, orientation 6: three different values, so that a mix-up of fields shows.
const Record kHeader = host::gui::HeaderRecord(48, 30, 6);

TEST(ReplyReader, EveryExchangeEndsInAPictureOfTheSizeAskedOrAReason) {
    // The want, after the header, is 4 x 2: 24 bytes of rows.
    const struct {
        const char* what;
        std::vector<Record> records;
        bool closed;  // the channel closes after them
        // The step after the last record or, where the channel closes, the one End gives.
        ReplyReader::Step step;
        DecodeReason reason;
        // The signal that ended the child, 0 in each row where none did.
        int signal;
    } rows[] = {
        {"whole, in two pieces", {kHello, kHeader, Rows(20), Rows(4)}, false, ReplyReader::Step::kPicture, DecodeReason::kNone, 0},
        {"whole, then the end", {kHello, kHeader, Rows(24), host::gui::EndedRecord(0)}, true, ReplyReader::Step::kPicture,
         DecodeReason::kNone, 0},
        {"refused at the probe", {kHello, host::gui::FailedRecord(DecodeReason::kUnsupported)}, false,
         ReplyReader::Step::kFailed, DecodeReason::kUnsupported, 0},
        {"refused at the layout", {kHello, kHeader, Rows(12), host::gui::FailedRecord(DecodeReason::kCutShort)}, false,
         ReplyReader::Step::kFailed, DecodeReason::kCutShort, 0},
        {"killed in the probe", {kHello, host::gui::EndedRecord(SIGXCPU)}, false, ReplyReader::Step::kFailed,
         DecodeReason::kKilled, SIGXCPU},
        {"crashed in the rows", {kHello, kHeader, Rows(3), host::gui::EndedRecord(SIGSEGV)}, false,
         ReplyReader::Step::kFailed, DecodeReason::kKilled, SIGSEGV},
        {"exited without a word", {kHello, host::gui::EndedRecord(0)}, false, ReplyReader::Step::kFailed,
         DecodeReason::kNoAnswer, 0},
        {"closed before the header", {kHello}, true, ReplyReader::Step::kFailed, DecodeReason::kNoAnswer, 0},
        {"closed halfway through the rows", {kHello, kHeader, Rows(12)}, true, ReplyReader::Step::kFailed,
         DecodeReason::kNoAnswer, 0},
        // Lies.
        {"no hello", {kHeader}, false, ReplyReader::Step::kFailed, DecodeReason::kMalformed, 0},
        {"a hello of pid 0", {host::gui::HelloRecord(0)}, false, ReplyReader::Step::kFailed, DecodeReason::kMalformed, 0},
        {"height 65536", {kHello, host::gui::HeaderRecord(48, 65536, 1)}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"orientation 0", {kHello, host::gui::HeaderRecord(48, 30, 0)}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"orientation 9", {kHello, host::gui::HeaderRecord(48, 30, 9)}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"a header a word short", {kHello, Words({2, 48, 30})}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"a header a word long", {kHello, Words({2, 48, 30, 1, 0})}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"a record of three bytes", {kHello, Record{2, 0, 0}}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"an unknown record", {kHello, Words({99, 1})}, false, ReplyReader::Step::kFailed, DecodeReason::kMalformed, 0},
        {"rows one byte too many", {kHello, kHeader, Rows(25)}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"rows after the picture", {kHello, kHeader, Rows(24), Rows(1)}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"a rows record of no rows", {kHello, kHeader, Rows(0)}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"two headers", {kHello, kHeader, kHeader}, false, ReplyReader::Step::kFailed, DecodeReason::kMalformed, 0},
        {"a failure it cannot know of", {kHello, host::gui::FailedRecord(DecodeReason::kKilled)}, false,
         ReplyReader::Step::kFailed, DecodeReason::kMalformed, 0},
        {"a failure of no reason", {kHello, Words({4, 0})}, false, ReplyReader::Step::kFailed, DecodeReason::kMalformed,
         0},
        {"a failure beyond the reasons", {kHello, Words({4, 10})}, false, ReplyReader::Step::kFailed,
         DecodeReason::kMalformed, 0},
        {"words after the end", {kHello, host::gui::EndedRecord(0), kHeader}, false, ReplyReader::Step::kFailed,
         DecodeReason::kNoAnswer, 0},
    };
    for (const auto& r : rows) {
        ReplyReader reader;
        // Overwritten by every record, so only the last answer is compared. A row that goes on
        // after a failure thus also checks that the failure stays: in "words after the end" the
        // later header changes neither step nor reason.
        ReplyReader::Step step = ReplyReader::Step::kMore;
        for (const Record& record : r.records) {
            step = reader.Feed(record.data(), record.size());
            // The want must be set between the header and the first rows, because it fixes how
            // many bytes make the picture. Only kHeader gets this far among the headers in the
            // table, hence the fixed 48 and 6.
            if (step == ReplyReader::Step::kHeader) {
                EXPECT_EQ(reader.Width(), 48) << r.what;
                EXPECT_EQ(reader.Orientation(), 6) << r.what;
                ASSERT_TRUE(reader.Want(4, 2, 1 << 20)) << r.what;
            }
        }
        // Closing is no failure by itself: after a whole picture End still gives kPicture, before
        // that it gives kFailed with kNoAnswer.
        if (r.closed) step = reader.End();
        EXPECT_EQ(int(step), int(r.step)) << r.what;
        EXPECT_EQ(int(reader.Reason()), int(r.reason)) << r.what;
        EXPECT_EQ(reader.Signal(), r.signal) << r.what;
        // Pieces add up, 20 and 4 bytes to the 24 of the picture. After a failure even rows that
        // had arrived properly, such as the 12 before a close, are gone.
        EXPECT_EQ(reader.Rows().size(), r.step == ReplyReader::Step::kPicture ? 24u : 0u)
            << r.what << ": rows of no picture are dropped";
    }
}

TEST(ReplyReader, ARecordTooLongForTheBufferIsALieAndWantsOutOfRangeAreRefused) {
    ReplyReader reader;
    // The last argument says that the record did not fit in the receiving buffer. The same bytes
    // are accepted without it below, so the flag alone makes the reader fail.
    EXPECT_EQ(reader.Feed(kHello.data(), kHello.size(), true), ReplyReader::Step::kFailed);
    EXPECT_EQ(reader.Reason(), DecodeReason::kMalformed);

    ReplyReader sized;
    sized.Feed(kHello.data(), kHello.size());
    // The refusal does no harm to the exchange: the header fed next is still accepted.
    EXPECT_FALSE(sized.Want(4, 2, 1 << 20)) << "no want before the header";
    ASSERT_EQ(sized.Feed(kHeader.data(), kHeader.size()), ReplyReader::Step::kHeader);
    EXPECT_FALSE(sized.Want(0, 2, 1 << 20));
    // One more than the largest side, 65535. The budget is far above the 393216 bytes such a
    // picture needs, so only the side can be the reason.
    EXPECT_FALSE(sized.Want(65536, 2, uint64_t(1) << 40));
    // Three bytes a pixel make 3000000 here. A budget one byte smaller is refused and the exact
    // size accepted, and a refused want leaves the reader ready for another.
    EXPECT_FALSE(sized.Want(1000, 1000, 1000 * 1000 * 3 - 1)) << "over the budget";
    EXPECT_TRUE(sized.Want(1000, 1000, 1000 * 1000 * 3));

    // A header may give a side of 0 (the probe reports it as it is).
    ReplyReader zero;
    zero.Feed(kHello.data(), kHello.size());
    const Record header = host::gui::HeaderRecord(0, 30, 1);
    // The header and the want differ here: a width of 0 is accepted as a report, though Want
    // refuses a side of 0.
    EXPECT_EQ(zero.Feed(header.data(), header.size()), ReplyReader::Step::kHeader);
    EXPECT_EQ(zero.Width(), 0);
}

TEST(ReplyReader, TheChildReadsOnlyAWantInRange) {
    uint32_t w = 0, h = 0, q = 0;
    // 160 x 125 x 3 is 60000 bytes, well within the budget of 1048576. The third word has all its
    // bits set to show that it comes through whole.
    const Record want = host::gui::WantRecord(160, 125, 0xFFFFFFFF);
    ASSERT_TRUE(host::gui::ParseWant(want.data(), want.size(), 1 << 20, &w, &h, &q));
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 125u);
    EXPECT_EQ(q, 0xFFFFFFFFu);
    // Each side of big is in range by itself, but together they need about 12.9 billion bytes, so
    // the budget has to refuse it. The other record fails by its width of 0.
    const Record big = host::gui::WantRecord(65535, 65535, 1), zero = host::gui::WantRecord(0, 1, 1);
    EXPECT_FALSE(host::gui::ParseWant(big.data(), big.size(), 1 << 20, &w, &h, &q));
    EXPECT_FALSE(host::gui::ParseWant(zero.data(), zero.size(), 1 << 20, &w, &h, &q));
    // The length must match exactly; a want that is one byte short is refused although its numbers
    // are good.
    EXPECT_FALSE(host::gui::ParseWant(want.data(), want.size() - 1, 1 << 20, &w, &h, &q));
    // A well-formed record of another kind is no want either, so the child cannot take a header
    // for one.
    EXPECT_FALSE(host::gui::ParseWant(kHeader.data(), kHeader.size(), 1 << 20, &w, &h, &q));
}

}  // namespace
