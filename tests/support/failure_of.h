// The error number an operation fails with, or 0 when it succeeds.
#pragma once

#include "os/failure.h"

namespace mapscan::testing {

template <class F>
int failure_of(F&& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.number;
  }
  return 0;
}

}  // namespace mapscan::testing
