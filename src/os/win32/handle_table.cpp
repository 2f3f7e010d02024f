/*
 * Slots are searched from the start, so the lowest free number is reused; a given-up number reads
 * as null until then, and one beyond the table throws std::out_of_range.
 */
#include "os/win32/handle_table.h"

#include <windows.h>

#include <utility>

namespace mapscan {

HandleTable::~HandleTable() {
  for (void* h : handles_)
    if (h) ::CloseHandle(h);
}

Handle HandleTable::keep(void* handle) {
  for (std::size_t i = 0; i < handles_.size(); ++i)
    if (!handles_[i]) {
      handles_[i] = handle;
      return static_cast<Handle>(i);
    }
  handles_.push_back(handle);
  return static_cast<Handle>(handles_.size() - 1);
}

void* HandleTable::get(Handle h) const {
  return handles_.at(static_cast<std::size_t>(h));
}

void* HandleTable::take(Handle h) {
  return std::exchange(handles_.at(static_cast<std::size_t>(h)), nullptr);
}

}  // namespace mapscan
