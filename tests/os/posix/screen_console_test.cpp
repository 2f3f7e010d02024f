// The screen console drawn on a terminal: wrap rules and glyphs.
#include "os/posix/screen_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace mapscan {
namespace {

// What a console of `width` columns sends to its terminal.
class Screen {
 public:
  explicit Screen(int width, bool utf8 = true) {
    EXPECT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    console_ = std::make_unique<ScreenConsole>(fds_[1], width, utf8);
  }
  ~Screen() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  ScreenConsole& console() { return *console_; }
  std::string sent() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fds_[2];
  std::unique_ptr<ScreenConsole> console_;
};

TEST(ScreenConsole, FollowsTheWrapRulesOfTheTextScreen) {
  Screen s(10);
  ScreenConsole& c = s.console();
  c.print("abc");
  EXPECT_EQ(c.column(), 4);
  c.print("12345678");  // not in the rest of the row, but in a whole one
  EXPECT_EQ(s.sent(), "abc\r\n12345678");
  EXPECT_EQ(c.column(), 9);
  c.print("xxxxxxxxxxxx");  // longer than a row: no line end first
  EXPECT_EQ(s.sent(), "xx\r\nxxxxxxxxxx\r\n");
  EXPECT_EQ(c.column(), 1);
  c.print("0123456789");  // fills the row: the cursor moves on at once
  c.end_line();           // so ending the line leaves an empty row
  EXPECT_EQ(s.sent(), "0123456789\r\n\r\n");
}

TEST(ScreenConsole, ShowsControlBytesAndHighBytesAsGlyphs) {
  Screen s(80);
  s.console().print(std::string("\x1b[2J\x07\r\n\t\x80\xff\x00", 11));
  EXPECT_EQ(s.sent(),
            "\xe2\x86\x90[2J\xe2\x80\xa2\xe2\x99\xaa\xe2\x97\x99\xe2\x97\x8b"
            "\xc3\x87\xc2\xa0 ");
  Screen plain(80, /*utf8=*/false);
  plain.console().print("a\x1b\x9b");
  EXPECT_EQ(plain.sent(), "a??");
}

}  // namespace
}  // namespace mapscan
