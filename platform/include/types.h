// Basic types of the home platform, as its programs spell them.
//
// The home platform is 32-bit, so its argument slots and tag values hold a
// pointer or a 32-bit number alike. Here a pointer may be 64 bits wide, so
// those slots are IPTR: an unsigned integer wide enough for either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef uintptr_t IPTR;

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

// Turns one argument of a varargs-style call (tag lists, Printf values) into
// a slot value: pointers keep their address, integers their 32-bit pattern,
// so -1 travels as 0xFFFFFFFF just as on the home platform.
template <class T>
inline IPTR ToIPTR(T v) {
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
        return reinterpret_cast<IPTR>(v);
    else if constexpr (std::is_enum_v<T>)
        return static_cast<IPTR>(static_cast<uint32>(v));
    else
        return static_cast<IPTR>(static_cast<uint32>(v));
}
