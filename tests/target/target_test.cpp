// The tests run on the CPU the build was made for. Cross-built for the home
// CPU and run under an emulator, every other suite of that build proves the
// programs there only if this one holds: big-endian bytes, 32-bit pointers,
// and the platform's own widths for argument slots, tag values and records.
#include <gtest/gtest.h>

#include <type_traits>

#include "datatypes.h"
#include "dos.h"
#include "types.h"
#include "viewer.h"

namespace {

TEST(Cpu, ByteOrderIsTheOneTheBuildWasMadeFor) {
    // Read back from memory, not folded by the compiler: the CPU that runs
    // the test decides which byte comes first.
    volatile uint32 word = 0x01020304;
    const unsigned char first = *reinterpret_cast<volatile unsigned char*>(&word);
    EXPECT_EQ(first, BUILT_BIG_ENDIAN ? 0x01 : 0x04)
        << "built for a " << (BUILT_BIG_ENDIAN ? "big" : "little") << "-endian CPU, running on another";
    if (HOME_CPU) {
        EXPECT_EQ(first, 0x01) << "the home CPU is big-endian";
    }
}

TEST(Cpu, PointerSizeIsTheOneTheBuildWasMadeFor) {
    EXPECT_EQ(8 * sizeof(void*), static_cast<size_t>(BUILT_POINTER_BITS));
    if (HOME_CPU) {
        EXPECT_EQ(sizeof(void*), 4u) << "the home CPU has 32-bit pointers";
    }
}

TEST(Cpu, ThePlatformsOwnWidthsOnA32BitBuild) {
    if (HOME_CPU) {
        EXPECT_TRUE(PLATFORM_LAYOUT);
    }
    if (!PLATFORM_LAYOUT) GTEST_SKIP() << "a 64-bit host: slots are as wide as its pointers";
    // One slot per template item and a tag value: 32 bits, holding a
    // pointer or a number alike.
    EXPECT_EQ(sizeof(IPTR), 4u);
    EXPECT_EQ(sizeof(TagItem), 8u);
    // Load's quality is an unsigned long, 32 bits there.
    static_assert(std::is_same_v<decltype(&Load), int (*)(const char*, unsigned long, uint16, uint16)>);
    EXPECT_EQ(sizeof(unsigned long), 4u);
    // The frame box tells the object the size of the platform's frame info.
    EXPECT_EQ(sizeof(FrameInfo), 36u);
    // A negative number travels as its 32-bit pattern, with nothing above.
    EXPECT_EQ(ToIPTR(-1), 0xFFFFFFFFu);
}

}  // namespace
