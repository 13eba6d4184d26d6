/*
 * Turns the bytes of one key press into a virtual-key code, choosing by the first byte: an escape
 * sequence, a plain ASCII key or a UTF-8 character. The caller must pass the whole sequence, since
 * the last byte often decides.
 */
#include <cstring>

#include "platform/console.h"

namespace kv {

uint16_t TerminalBytesToKey(const uint8_t* b, int n) {
  if (n <= 0) return 0;
  if (b[0] == 0x1B) {
    if (n == 1) return 0x1B;
    // ESC O P..S: F1-F4 (xterm); ESC [ A..D: arrows; ESC [ n ~: F5-F12; ESC [ [ A..E: Linux console F1-F5.
    if (n == 3 && b[1] == 'O' && b[2] >= 'P' && b[2] <= 'S') return static_cast<uint16_t>(0x70 + (b[2] - 'P'));
    if (n >= 3 && (b[1] == '[' || b[1] == 'O')) {
      // The bytes between are mostly ignored, so an arrow with a modifier, ESC [ 1 ; 2 A, still
      // gives 0x26.
      switch (b[n - 1]) {
        case 'A': if (n == 4 && b[2] == '[') return 0x70; return 0x26;
        case 'B': if (n == 4 && b[2] == '[') return 0x71; return 0x28;
        case 'C': if (n == 4 && b[2] == '[') return 0x72; return 0x27;
        case 'D': if (n == 4 && b[2] == '[') return 0x73; return 0x25;
        case 'E': if (n == 4 && b[2] == '[') return 0x74; break;
        case 'P': case 'Q': case 'R': case 'S': return static_cast<uint16_t>(0x70 + (b[n - 1] - 'P'));
        case '~': {
          int num = 0;
          // Stops at the first byte that is no digit: ESC [ 2 1 ; 5 ~ gives 21, so 0x79. The
          // numbers skip 16 and 22, which rules out a plain offset.
          for (int i = 2; i < n - 1 && b[i] >= '0' && b[i] <= '9'; ++i) num = num * 10 + (b[i] - '0');
          switch (num) {
            case 11: return 0x70;
            case 12: return 0x71;
            case 13: return 0x72;
            case 14: return 0x73;
            case 15: return 0x74;
            case 17: return 0x75;
            case 18: return 0x76;
            case 19: return 0x77;
            case 20: return 0x78;
            case 21: return 0x79;
            case 23: return 0x7A;
            case 24: return 0x7B;
            default: break;
          }
          break;
        }
        default: break;
      }
    }
    // A sequence not known here counts as the Esc key.
    return 0x1B;
  }
  const uint8_t c = b[0];
  if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 32);
  if (c == '\r' || c == '\n') return 0x0D;
  if (c == 0x7F || c == 0x08) return 0x08;
  if (c < 0x80) return c;
  // One UTF-8 character: its code.
  const String s = Utf8ToString(std::string_view(reinterpret_cast<const char*>(b), static_cast<size_t>(n)));
  return s.empty() ? 0 : static_cast<uint16_t>(s[0]);
}

}  // namespace kv
