// Setting one event type in an XInput2 event mask. Xlib's XISetMask does the same arithmetic in
// int and trips the conversion warning; this spells the types out.
#pragma once

namespace kiv::x11 {

inline void set_mask_bit(unsigned char* bits, int type) {
    bits[type >> 3] = static_cast<unsigned char>(bits[type >> 3] | (1u << (type & 7)));
}

}  // namespace kiv::x11
