#include "run/failure_messages.h"

#include "run/step_runner.h"

namespace mapscan {

namespace {

std::string shown(std::string_view path) {
  constexpr char hex[] = "0123456789abcdef";
  auto escaped = [&](unsigned char byte) {
    return std::string{'\\', 'x', hex[byte >> 4], hex[byte & 15]};
  };
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    const auto next =
        static_cast<unsigned char>(i + 1 < path.size() ? path[i + 1] : '\0');
    // U+0080 to U+009F in UTF-8: a terminal takes these as controls too.
    if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
      out += escaped(byte) + escaped(next);
      ++i;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += escaped(byte);
    } else {
      out += path[i];
    }
  }
  return out;
}

}  // namespace

std::string failure_line(const Failure& f, std::string_view where) {
  return "mapscan: " + shown(where) + ": " + reason_of(f);
}

std::string fatal_line(const Failure& f, std::string_view where, int location) {
  return failure_line(f, where) + " (" + fatal_message(f.number, location) +
         ")";
}

void FailureMessages::went_on(const Failure& f, std::string_view where,
                              std::string_view dir) {
  if (!out_) return;
  // A directory is scanned in one stay there: what was said while the walk
  // was elsewhere does not recur.
  if (dir != dir_) {
    said_.clear();
    dir_ = dir;
  }
  std::string line = failure_line(f, where);
  if (said_.contains(line)) return;
  say(line);
  said_.insert(std::move(line));
}

void FailureMessages::say(std::string_view line) {
  if (!out_) return;
  console_.flush();
  out_->write_line(line);
}

}  // namespace mapscan
