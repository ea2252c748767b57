// Numbers in a picture file's bytes, put together byte by byte, so that
// neither the host's byte order nor alignment matters. The caller has made
// sure that the bytes at p exist, as every reader here checks a size before
// it reads. (The EXIF decoder keeps its own, exif::to_uint16 and to_uint32,
// so that it stands alone.)
#pragma once

#include <cstdint>

namespace host::gui {

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace host::gui
