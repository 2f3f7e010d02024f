// Esc told from the other keys a terminal sends that begin with ESC.
#include "os/escape_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace mapscan {
namespace {

TEST(EscapeDecoder, TellsEscFromOtherKeysThatBeginWithEsc) {
  struct Case {
    const char* what;
    std::string keys;
    bool pause_after;
    bool esc;
  } cases[] = {
      {"lone Esc", "\x1b", true, true},
      {"Esc not yet known without a pause", "\x1b", false, false},
      {"Alt-Esc", "\x1b\x1b", false, true},
      {"Shift-Esc, modifyOtherKeys", "\x1b[27;2;27~", false, true},
      {"Ctrl-Esc, CSI u", "\x1b[27;5u", false, true},
      {"Esc, CSI u", "\x1b[27u", false, true},
      {"arrow up", "\x1b[A", true, false},
      {"arrow in application mode", "\x1bOA", true, false},
      {"F5", "\x1b[15~", true, false},
      {"Alt-x", "\x1bx", true, false},
      {"plain keys", "abc\r", true, false},
      {"arrow then Esc", "\x1b[B\x1b", true, true},
  };
  for (const Case& c : cases) {
    EscapeDecoder d;
    bool esc = d.feed(c.keys);
    if (c.pause_after) esc = d.pause() || esc;
    EXPECT_EQ(esc, c.esc) << c.what;
  }
  // Bytes of one key split over two reads still make that key.
  EscapeDecoder d;
  EXPECT_FALSE(d.feed("\x1b["));
  EXPECT_FALSE(d.feed("A"));
  EXPECT_FALSE(d.pause());
}

}  // namespace
}  // namespace mapscan
