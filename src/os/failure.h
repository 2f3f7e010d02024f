// Failures of operations: every operation either returns its result or
// throws a Failure carrying a run-time error number. The step runner hands it
// to the error policy in force.
#pragma once

#include <cstddef>

namespace mapscan {

// `done`: for a read or a write that failed part way, the bytes it did
// first. They are good: read, they are in the buffer, written, in the file.
struct Failure {
  int number;
  std::size_t done = 0;
};

// The error numbers the program gives.
namespace err {
inline constexpr int illegal_argument = 5;
inline constexpr int out_of_memory = 7;
inline constexpr int too_many_texts = 14;
inline constexpr int text_too_long = 15;
inline constexpr int file_not_open = 52;
inline constexpr int wrong_file_mode = 54;
inline constexpr int file_already_open = 55;
inline constexpr int device_io = 57;
inline constexpr int file_exists = 58;
inline constexpr int disk_full = 61;
inline constexpr int bad_file_name = 64;
inline constexpr int too_many_files = 67;
inline constexpr int device_unavailable = 68;
inline constexpr int write_protected = 70;
inline constexpr int disk_not_ready = 71;
inline constexpr int access_refused = 75;
inline constexpr int path_not_found = 76;
// Failures of the system's own bookkeeping: no policy may take them.
inline constexpr int first_system = 241;
}  // namespace err

[[noreturn]] inline void fail(int number, std::size_t done = 0) {
  throw Failure{number, done};
}

}  // namespace mapscan
