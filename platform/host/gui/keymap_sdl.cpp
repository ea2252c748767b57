// The platform's raw key codes for SDL's scancodes. The codes name positions
// on the keyboard, not characters, just as SDL's scancodes do.
#include "keymap_sdl.h"

namespace host::gui {

// The digits and F1 to F10 are turned by arithmetic, the rest by the switch, because elsewhere the
// two numberings run in different orders: SDL numbers the letters alphabetically, these codes go
// along the keyboard's rows. The codes lie between 0x00 and 0x71, so the 0x80 added for a release
// never runs into another key's code. 0x00 is a real key, so a caller must test for a negative
// result, not for zero.
int RawKeyCode(SDL_Scancode sc) {
    // SDL puts 0 after 9, so this range holds ten keys: 1 gives 0x01, 9 gives 0x09 and 0 gives
    // 0x01 + 9 = 0x0A, just below MINUS.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0) return 0x01 + (sc - SDL_SCANCODE_1);
    // F10 gives 0x50 + 9 = 0x59. The range must end there: F11 and F12 come next in SDL, but their
    // codes are 0x4B and 0x6F, not 0x5A and 0x5B.
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) return 0x50 + (sc - SDL_SCANCODE_F1);
    switch (sc) {
        case SDL_SCANCODE_GRAVE: return 0x00;
        case SDL_SCANCODE_MINUS: return 0x0B;
        case SDL_SCANCODE_EQUALS: return 0x0C;
        case SDL_SCANCODE_BACKSLASH: return 0x0D;
        case SDL_SCANCODE_KP_0: return 0x0F;
        case SDL_SCANCODE_Q: return 0x10;
        case SDL_SCANCODE_W: return 0x11;
        case SDL_SCANCODE_E: return 0x12;
        case SDL_SCANCODE_R: return 0x13;
        case SDL_SCANCODE_T: return 0x14;
        case SDL_SCANCODE_Y: return 0x15;
        case SDL_SCANCODE_U: return 0x16;
        case SDL_SCANCODE_I: return 0x17;
        case SDL_SCANCODE_O: return 0x18;
        case SDL_SCANCODE_P: return 0x19;
        case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
        case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
        // The keypad digits come in threes between the letter rows (1 to 3 here, 4 to 6 from 0x2D,
        // 7 to 9 from 0x3D), with 0 apart at 0x0F, so one offset from KP_1 would not serve.
        case SDL_SCANCODE_KP_1: return 0x1D;
        case SDL_SCANCODE_KP_2: return 0x1E;
        case SDL_SCANCODE_KP_3: return 0x1F;
        case SDL_SCANCODE_A: return 0x20;
        case SDL_SCANCODE_S: return 0x21;
        case SDL_SCANCODE_D: return 0x22;
        case SDL_SCANCODE_F: return 0x23;
        case SDL_SCANCODE_G: return 0x24;
        case SDL_SCANCODE_H: return 0x25;
        case SDL_SCANCODE_J: return 0x26;
        case SDL_SCANCODE_K: return 0x27;
        case SDL_SCANCODE_L: return 0x28;
        case SDL_SCANCODE_SEMICOLON: return 0x29;
        case SDL_SCANCODE_APOSTROPHE: return 0x2A;
        case SDL_SCANCODE_NONUSHASH: return 0x2B;
        case SDL_SCANCODE_KP_4: return 0x2D;
        case SDL_SCANCODE_KP_5: return 0x2E;
        case SDL_SCANCODE_KP_6: return 0x2F;
        case SDL_SCANCODE_NONUSBACKSLASH: return 0x30;
        case SDL_SCANCODE_Z: return 0x31;
        case SDL_SCANCODE_X: return 0x32;
        case SDL_SCANCODE_C: return 0x33;
        case SDL_SCANCODE_V: return 0x34;
        case SDL_SCANCODE_B: return 0x35;
        case SDL_SCANCODE_N: return 0x36;
        case SDL_SCANCODE_M: return 0x37;
        case SDL_SCANCODE_COMMA: return 0x38;
        case SDL_SCANCODE_PERIOD: return 0x39;
        case SDL_SCANCODE_SLASH: return 0x3A;
        case SDL_SCANCODE_KP_PERIOD: return 0x3C;
        case SDL_SCANCODE_KP_7: return 0x3D;
        case SDL_SCANCODE_KP_8: return 0x3E;
        case SDL_SCANCODE_KP_9: return 0x3F;
        case SDL_SCANCODE_SPACE: return 0x40;
        case SDL_SCANCODE_BACKSPACE: return 0x41;
        case SDL_SCANCODE_TAB: return 0x42;
        case SDL_SCANCODE_KP_ENTER: return 0x43;
        case SDL_SCANCODE_RETURN: return 0x44;
        case SDL_SCANCODE_ESCAPE: return 0x45;
        case SDL_SCANCODE_DELETE: return 0x46;
        case SDL_SCANCODE_INSERT: return 0x47;
        case SDL_SCANCODE_PAGEUP: return 0x48;
        case SDL_SCANCODE_PAGEDOWN: return 0x49;
        case SDL_SCANCODE_KP_MINUS: return 0x4A;
        case SDL_SCANCODE_F11: return 0x4B;
        case SDL_SCANCODE_UP: return 0x4C;
        case SDL_SCANCODE_DOWN: return 0x4D;
        case SDL_SCANCODE_RIGHT: return 0x4E;
        case SDL_SCANCODE_LEFT: return 0x4F;
        case SDL_SCANCODE_KP_DIVIDE: return 0x5C;
        case SDL_SCANCODE_KP_MULTIPLY: return 0x5D;
        case SDL_SCANCODE_KP_PLUS: return 0x5E;
        case SDL_SCANCODE_HELP: return 0x5F;
        case SDL_SCANCODE_LSHIFT: return 0x60;
        case SDL_SCANCODE_RSHIFT: return 0x61;
        case SDL_SCANCODE_CAPSLOCK: return 0x62;
        case SDL_SCANCODE_LCTRL: return 0x63;
        // This is the one code that two scancodes share, so the mapping cannot be reversed, and
        // with both keys held the release of one looks like the release of the other.
        case SDL_SCANCODE_RCTRL: return 0x63;  // the platform has one Ctrl key
        case SDL_SCANCODE_LALT: return 0x64;
        case SDL_SCANCODE_RALT: return 0x65;
        case SDL_SCANCODE_LGUI: return 0x66;
        case SDL_SCANCODE_RGUI: return 0x67;
        case SDL_SCANCODE_MENU: return 0x6B;
        case SDL_SCANCODE_PRINTSCREEN: return 0x6D;
        case SDL_SCANCODE_PAUSE: return 0x6E;
        case SDL_SCANCODE_F12: return 0x6F;
        case SDL_SCANCODE_HOME: return 0x70;
        case SDL_SCANCODE_END: return 0x71;
        default: return -1;
    }
}

// Relies on SDL numbering the keypad without gaps from NUMLOCKCLEAR to KP_PERIOD. NUMLOCKCLEAR
// itself passes here although RawKeyCode gives -1 for it, so true does not mean that the key has a
// code.
bool IsKeypad(SDL_Scancode sc) { return sc >= SDL_SCANCODE_NUMLOCKCLEAR && sc <= SDL_SCANCODE_KP_PERIOD; }

}  // namespace host::gui
