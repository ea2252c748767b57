// Basic types of the home platform, as its programs spell them.
//
// The home platform is 32-bit, so its argument slots and tag values hold a
// pointer or a 32-bit number alike: IPTR. In a 32-bit build (the home CPU)
// IPTR is exactly the platform's 32-bit value, and the records below and in
// the other headers keep the platform's layout, which PLATFORM_LAYOUT
// announces and static_asserts check. A 64-bit host needs IPTR as wide as
// its pointers; that, and the larger records that follow from it, are its
// only departures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if UINTPTR_MAX == 0xFFFFFFFFu
#define PLATFORM_LAYOUT 1
#else
#define PLATFORM_LAYOUT 0
#endif

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
#if PLATFORM_LAYOUT
typedef uint32 IPTR;
#else
typedef uintptr_t IPTR;
#endif
static_assert(sizeof(IPTR) == sizeof(void*), "a slot holds a pointer");

typedef int16 BOOL;  // the platform's 16-bit truth value
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef void* APTR;
typedef char* STRPTR;
typedef const char* CONST_STRPTR;

typedef uint32 Tag;
struct TagItem {
    Tag ti_Tag;
    IPTR ti_Data;
};
enum : Tag { TAG_DONE = 0, TAG_END = 0 };
static_assert(!PLATFORM_LAYOUT || sizeof(TagItem) == 8, "a tag item is two 32-bit values");

// Turns one argument of a varargs-style call (tag lists, Printf values) into
// a slot value: pointers keep their address, integers and enumerators their
// 32-bit pattern, so -1 travels as 0xFFFFFFFF just as on the home platform.
template <class T>
inline IPTR ToIPTR(T v) {
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
        return reinterpret_cast<IPTR>(v);
    else
        return static_cast<IPTR>(static_cast<uint32>(v));
}
