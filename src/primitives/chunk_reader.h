// The reads of one file in chunks, handed out of larger reads of the
// system: what a file open for chunk reading keeps between reads, shared by
// the scan's own reads and the reads made ahead of it, so that both meet
// the same bytes, ends and failures at the same chunks.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <span>

#include "os/failure.h"
#include "os/read_outcome.h"

namespace mapscan {

class ChunkReader {
 public:
  // One chunk of into.size() bytes. `read(span)` reads from the system
  // (a Failure says the bytes it read first); it is asked for `ahead` more
  // bytes after `into` at once, and the chunks that follow must each go where
  // the one before ended, and take their bytes from there, in place, until they
  // are used up. When the system fails after some bytes arrived, those are
  // returned and the failure comes at the next chunk.
  template <class Read>
  std::size_t next(std::span<char> into, std::size_t ahead, Read read) {
    end_ = false;
    if (left_ == 0) {  // nothing read ahead: ask the system
      if (int pending = pending_failure_) {
        pending_failure_ = 0;
        throw Failure{pending, 0, pending_cause_};
      }
      try {
        left_ = read(std::span<char>(into.data(), into.size() + ahead));
      } catch (const Failure& f) {
        if (f.done == 0) throw;
        left_ = f.done;
        pending_failure_ = f.number;
        pending_cause_ = f.cause;
      }
      at_ = into.data();
    }
    assert(at_ == into.data());
    std::size_t got = std::min(left_, into.size());
    left_ -= got;
    at_ += got;
    end_ = got < into.size() && pending_failure_ == 0;
    return got;
  }
  // next, with a failure given as the result's.
  template <class Read>
  ReadOutcome try_next(std::span<char> into, std::size_t ahead, Read read) {
    try {
      std::size_t got = next(into, ahead, read);
      return {got, end_, 0};
    } catch (const Failure& f) {
      return {0, false, f.number, f.cause};
    }
  }
  // The last chunk came short: the file ended there.
  bool at_end() const { return end_; }
  // Nothing read ahead is left to hand out, and no failure is pending: the
  // file's position is where the next chunk begins.
  bool idle() const { return left_ == 0 && pending_failure_ == 0; }
  // Whole chunks passed over without reading them: not the end.
  void passed_over() { end_ = false; }

 private:
  bool end_ = false;
  int pending_failure_ = 0;   // the error number, once the bytes are used up
  int pending_cause_ = 0;     // and the system's code for it
  const char* at_ = nullptr;  // bytes read ahead, not yet handed out
  std::size_t left_ = 0;
};

}  // namespace mapscan
