// Failures of operations: every operation either returns its result or
// throws a Failure carrying a run-time error number. The step runner hands it
// to the error policy in force. The number is what the console shows; why it
// failed (the system's code, or the program's own refusal) and what failed
// are for the message on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mapscan {

// What the program refuses to open, though the system would let it.
enum class Refusal : std::uint8_t {
  none,
  list_link,
  list_directory,
  list_not_regular,
  list_other_links,
  list_replaced,
  list_is_output,
  list_is_errors,
  archive_not_regular,
  archive_foreign_link,
  archive_replaced,
  not_users_own,
};

// `done`: for a read or a write that failed part way, the bytes it did
// first. They are good: read, they are in the buffer, written, in the file.
// `cause`: the system's own code (errno; GetLastError on Windows), 0 when
// the system did not fail. `where`: what failed, by its name in the file
// table, then by its path from the start directory once the working
// directory made it that (empty: not named).
struct Failure {
  int number;
  std::size_t done = 0;
  int cause = 0;
  Refusal refusal = Refusal::none;
  std::string where{};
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

// Access refused, by the program's own rule.
[[noreturn]] inline void refuse(Refusal why) {
  throw Failure{.number = err::access_refused, .refusal = why};
}

// `f` again, with another count of the bytes done.
[[noreturn]] inline void fail_again(const Failure& f, std::size_t done) {
  Failure again = f;
  again.done = done;
  throw again;
}

// `f` names `what`, unless something nearer to what failed named it
// already; without memory for the name, it goes unnamed.
inline void name_failure(Failure& f, std::string_view what) noexcept {
  if (!f.where.empty()) return;
  try {
    f.where.assign(what);
  } catch (...) {
  }
}

// Why `f` failed, in words: the system's, the refusal's, or its number's.
std::string reason_of(const Failure& f);

// The system's words for its own code (the platform's part of reason_of).
std::string system_reason(int cause);

}  // namespace mapscan
