// The console the program prints on: text at the cursor, line ends, and the
// column the cursor stands in.
#pragma once

#include <string_view>

namespace mapscan {

class Console {
 public:
  virtual ~Console() = default;
  virtual void print(std::string_view t) = 0;
  // To column 1 of the next row.
  virtual void end_line() = 0;
  // 1-based.
  virtual int column() const = 0;
  // The errno of the first write that failed where lines would be lost
  // unseen (a file or pipe); 0 when none did, or on a screen.
  virtual int output_error() const { return 0; }
  // Writes out what is printed but held back, if anything.
  virtual void flush() {}

  void print_line(std::string_view t) {
    print(t);
    end_line();
  }
};

}  // namespace mapscan
