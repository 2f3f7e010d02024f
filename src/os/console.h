// The console the program prints on: text at the cursor, line ends, and the
// column the cursor stands in.
#pragma once

#include "primitives/text.h"

namespace mapscan {

class Console {
 public:
  virtual ~Console() = default;
  virtual void print(text_view t) = 0;
  // To column 1 of the next row.
  virtual void end_line() = 0;
  // 1-based.
  virtual int column() const = 0;

  void print_line(text_view t) {
    print(t);
    end_line();
  }
};

}  // namespace mapscan
