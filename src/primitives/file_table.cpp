/*
 * Keeps the open files in one vector and carries each numbered call to the entry it concerns:
 * chunk reads pass through the entry's chunk reader to its archive, writes go to its map list
 * writer. Reads and writes look the number up first, so one that is not open or has the wrong mode
 * fails before a file is touched. Closing can move a map list's writer into `held_`, and a later
 * append by the same number and name takes it back instead of opening the file again.
 */
#include "primitives/file_table.h"

#include <algorithm>

#include "os/failure.h"
#include "primitives/dos_names.h"

namespace mapscan {

void FileTable::check_name(int number, text_view name) const {
  // The name is judged before the number, so a wildcard name given for an open number fails as a
  // bad name.
  if (!names_one(name)) fail(err::bad_file_name);
  if (is_open(number)) fail(err::file_already_open);
}

void FileTable::open_replayed(int number, text_view name) {
  check_name(number, name);
  files_.push_back({.number = number,
                    .mode = FileMode::chunk_reading,
                    .position = 0,
                    .replayed = std::string(name),
                    .name = std::string(name)});
}

ArchiveFile& FileTable::archive(Open& f) {
  if (f.replayed) {
    f.archive = disk_.here().open_archive(*f.replayed);
    // Forgotten only once the open has succeeded: after a failed one the next read tries again by
    // the same name.
    f.replayed.reset();
  }
  return *f.archive;
}

void FileTable::open(int number, text_view name, FileMode mode) {
  check_name(number, name);
  Open f{.number = number, .mode = mode, .position = 0};
  f.name = name;
  // The entry joins the table only after this returns, so a failure here leaves the number not
  // open.
  on(f.name, [&] { open_file(f, mode); });
  files_.push_back(std::move(f));
}

void FileTable::open_file(Open& f, FileMode mode) {
  const int number = f.number;
  const std::string& name = f.name;
  if (mode == FileMode::chunk_reading) {
    f.archive = disk_.here().open_archive(name);
  } else if (mode == FileMode::append && held_ && held_->number == number &&
             held_->name == name && held_->list->unchanged()) {
    // Still the file this scan opened, and the old list in it: another
    // put in its place, or one written to meanwhile, is opened anew.
    f.list = std::move(held_->list);
    // The list was moved out above; left engaged, `held_` would have end_held() close a null
    // writer.
    held_.reset();
  } else {
    // Ended before the file is opened below, because a writer made for append starts at the file's
    // size. With 900 old bytes held at position 300, the same file would otherwise be continued at
    // 900 instead of 300.
    if (held_ && held_->number == number) end_held();
    std::unique_ptr<MapList> file;
    if (ahead_ && mode == FileMode::output)
      file = disk_.take_map_list(name, *ahead_);
    if (!file) file = disk_.open_map_list(name);
    f.list = std::make_unique<MapListWriter>(
        std::move(file),
        mode == FileMode::output ? WriteMode::output : WriteMode::append);
  }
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
  std::size_t got = on(f.name, [&] { return next_chunk(f, into, ahead); });
  // Reached only when the read did not throw, so a failed read leaves the position where it was.
  f.position += got;
  return got;
}

void FileTable::fail_reading(int number, const ReadOutcome& read) {
  Open& f = find_reading(number);
  throw Failure{read.failure, 0, read.cause, Refusal::none, f.name};
}

std::size_t FileTable::next_chunk(Open& f, std::span<char> into,
                                  std::size_t ahead) {
  ArchiveFile& file = archive(f);
  return f.chunks.next(into, ahead,
                       [&](std::span<char> room) { return file.read(room); });
}

std::uint64_t FileTable::hole_chunks(int number, std::size_t chunk) {
  Open& f = find_reading(number);
  // With bytes read ahead still waiting, the file itself stands past `position`, and a skip
  // counted from `position` would not fit it.
  if (!f.chunks.idle()) return 0;
  // Asked again only when the position has left the extent known; the initial {0, 0} makes the
  // first call ask.
  if (f.position >= f.extent.end)
    f.extent = on(f.name, [&] { return archive(f).extent(f.position); });
  if (f.position >= f.extent.data) return 0;
  // Rounded down, so no data is skipped: at position 65536 with data from 200000 and chunks of
  // 65536, 134464 / 65536 gives 2, and the last 3392 bytes of the hole are read normally.
  return (f.extent.data - f.position) / chunk;
}

void FileTable::skip_chunks(int number, std::uint64_t count,
                            std::size_t chunk) {
  Open& f = find_reading(number);
  // `count` should come from hole_chunks() with the same `chunk` and no read between; the product
  // then stays within the hole. The position follows only if the skip succeeds.
  on(f.name, [&] { archive(f).skip(count * chunk); });
  f.position += count * chunk;
  f.chunks.passed_over();
}

FileIdentity FileTable::identify(int number) {
  Open& f = find_reading(number);
  return on(f.name, [&] { return archive(f).identify(); });
}

bool FileTable::settled(int number) {
  Open& f = find_reading(number);
  // One not opened here was read elsewhere, before this moment.
  return !f.replayed && f.archive && f.archive->settled();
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
  on(f.name, [&] { f.list->write(bytes); });
}

void FileTable::write_ahead(int number, text_view now, text_view later) {
  Open& f = find_writing(number);
  on(f.name, [&] { f.list->write_ahead(now, later); });
}

void FileTable::close(int number) { close(number, false); }

void FileTable::close(int number, bool may_hold) {
  auto it = std::find_if(files_.begin(), files_.end(),
                         [&](const Open& f) { return f.number == number; });
  if (it == files_.end()) {
    if (held_ && held_->number == number) end_held();
    return;
  }
  // Moved out first, as erasing destroys the element while its file and name are still needed
  // below.
  Open f = std::move(*it);
  // The file is given up whatever happens, so a failed cut or close can
  // never leave a file open for a later step to trip over.
  files_.erase(it);
  if (f.archive) return on(f.name, [&] { f.archive->close(); });
  if (!f.list) return;  // replayed, never opened here
  // holds_old() gives up bytes written ahead and not counted, so it is asked only when holding is
  // allowed.
  if (may_hold && f.list->holds_old()) {
    held_ = Held{f.number, f.name, std::move(f.list)};
    return;
  }
  on(f.name, [&] { f.list->close(); });
}

// Each close removes its entry even when it throws, so the loop ends, and a call repeated after a
// failure goes on with the files that remain.
void FileTable::close_all() {
  while (!files_.empty()) close(files_.back().number);
  end_held();
}

void FileTable::close_all_holding() {
  end_held();  // only one is ever held
  while (!files_.empty()) close(files_.back().number, true);
}

// The name and writer are taken out and `held_` emptied before the close, so a failing close
// leaves nothing held and can still name its file.
void FileTable::end_held() {
  if (!held_) return;
  std::unique_ptr<MapListWriter> list = std::move(held_->list);
  const std::string name = std::move(held_->name);
  held_.reset();
  on(name, [&] { list->close(); });
}

}  // namespace mapscan
