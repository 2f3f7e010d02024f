#include "primitives/file_table.h"

#include <algorithm>

#include "os/failure.h"

namespace mapscan {

void FileTable::check_name(int number, text_view name) const {
  if (name.empty() || name.find_first_of("*?") != text_view::npos)
    fail(err::bad_file_name);
  if (is_open(number)) fail(err::file_already_open);
}

void FileTable::open_replayed(int number, text_view name) {
  check_name(number, name);
  files_.push_back({.number = number,
                    .handle = 0,
                    .mode = FileMode::chunk_reading,
                    .position = 0,
                    .replayed = std::string(name)});
}

Handle FileTable::handle(Open& f) {
  if (f.replayed) {
    f.handle = disk_.open_read(*f.replayed);
    f.replayed.reset();
  }
  return f.handle;
}

void FileTable::open(int number, text_view name, FileMode mode) {
  check_name(number, name);
  std::uint64_t position = 0;
  Handle h =
      mode == FileMode::chunk_reading
          ? disk_.open_read(name)
          : disk_.open_write(name,
                             mode == FileMode::output ? WriteMode::output
                                                      : WriteMode::append,
                             position);
  files_.push_back(
      {.number = number, .handle = h, .mode = mode, .position = position});
}

FileTable::Open& FileTable::find(int number) {
  for (Open& f : files_)
    if (f.number == number) return f;
  fail(err::file_not_open);
}

bool FileTable::is_open(int number) const {
  return std::any_of(files_.begin(), files_.end(),
                     [&](const Open& f) { return f.number == number; });
}

FileTable::Open& FileTable::find_reading(int number) {
  Open& f = find(number);
  if (f.mode != FileMode::chunk_reading) fail(err::wrong_file_mode);
  return f;
}

std::size_t FileTable::read_chunk(int number, std::span<char> into,
                                  std::size_t ahead) {
  Open& f = find_reading(number);
  std::size_t got = next_chunk(f, into, ahead);
  f.position += got;
  return got;
}

std::size_t FileTable::reread_chunk(int number, std::span<char> into,
                                    std::size_t ahead) {
  return next_chunk(find_reading(number), into, ahead);
}

std::size_t FileTable::next_chunk(Open& f, std::span<char> into,
                                  std::size_t ahead) {
  const Handle h = handle(f);
  return f.chunks.next(
      into, ahead, [&](std::span<char> room) { return disk_.read(h, room); });
}

std::uint64_t FileTable::hole_chunks(int number, std::size_t chunk) {
  Open& f = find_reading(number);
  if (!f.chunks.idle()) return 0;
  if (f.position >= f.extent.end)
    f.extent = disk_.extent(handle(f), f.position);
  if (f.position >= f.extent.data) return 0;
  return (f.extent.data - f.position) / chunk;
}

void FileTable::skip_chunks(int number, std::uint64_t count,
                            std::size_t chunk) {
  Open& f = find_reading(number);
  disk_.skip(handle(f), count * chunk);
  f.position += count * chunk;
  f.chunks.replayed(false);
}

FileIdentity FileTable::identify(int number) {
  return disk_.identify(handle(find(number)));
}

bool FileTable::at_end(int number) {
  return find_reading(number).chunks.at_end();
}

FileTable::Open& FileTable::find_writing(int number) {
  Open& f = find(number);
  if (f.mode == FileMode::chunk_reading) fail(err::wrong_file_mode);
  return f;
}

void FileTable::write(int number, text_view bytes) {
  Open& f = find_writing(number);
  if (bytes.empty()) return;
  if (f.ahead > 0) {
    // These are the next bytes written ahead: what of them reached the
    // file counts; where the one write fell short, this piece fails as it.
    const std::size_t counted = std::min(bytes.size(), f.ahead_written);
    f.position += counted;
    f.ahead_written -= counted;
    f.ahead -= std::min(f.ahead, bytes.size());
    if (counted == bytes.size()) return;
    const int failure = f.ahead_failure;
    f.ahead = 0;
    f.ahead_failure = 0;
    if (failure) fail(failure);
    bytes.remove_prefix(counted);
  }
  try {
    disk_.write(f.handle, bytes);
  } catch (const Failure& e) {
    f.position += e.done;
    throw;
  }
  f.position += bytes.size();
}

void FileTable::write_ahead(int number, text_view now, text_view later) {
  Open& f = find_writing(number);
  if (f.ahead > 0 || later.empty()) {
    write(number, now);
    write(number, later);
    return;
  }
  line_.assign(now).append(later);
  std::size_t written = line_.size();
  int failure = 0;
  try {
    disk_.write(f.handle, line_);
  } catch (const Failure& e) {
    // Short within `now`: as its own write would have failed.
    if (e.done < now.size()) {
      f.position += e.done;
      throw;
    }
    written = e.done;
    failure = e.number;
  }
  f.position += now.size();
  f.ahead = later.size();
  f.ahead_written = written - now.size();
  f.ahead_failure = failure;
}

void FileTable::close(int number) {
  auto it = std::find_if(files_.begin(), files_.end(),
                         [&](const Open& f) { return f.number == number; });
  if (it == files_.end()) return;
  Open f = *it;
  // The handle is given up whatever happens, so a failed cut or close can
  // never leave a file open for a later step to trip over.
  files_.erase(it);
  if (f.replayed) return;  // never opened here
  try {
    if (f.mode == FileMode::output || f.ahead_written > 0)
      disk_.cut(f.handle, f.position);
  } catch (const Failure&) {
    try {
      disk_.close(f.handle);
    } catch (const Failure&) {
    }
    throw;
  }
  disk_.close(f.handle);
}

void FileTable::close_all() {
  while (!files_.empty()) close(files_.back().number);
}

}  // namespace mapscan
