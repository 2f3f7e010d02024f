// Windows handles under the small numbers (Handle) the Disk's callers hold:
// a number is the handle's slot, reused once the handle is given up. What
// is still held at destruction is closed then. Not locked: whoever shares
// one between threads locks around it.
#pragma once

#include <vector>

#include "os/disk.h"

namespace mapscan {

class HandleTable {
 public:
  HandleTable() = default;
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  Handle keep(void* handle);
  void* get(Handle h) const;
  // Gives the handle up, unclosed; the caller closes it.
  void* take(Handle h);

 private:
  std::vector<void*> handles_;  // by Handle; null where given up
};

}  // namespace mapscan
