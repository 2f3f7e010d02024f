// WorkingDirectory: the directory the walk is in, as the walk and the scan
// use it: moving to another, the one listing of it in progress, and the
// file table of the files open in it. It is their one door: the operating
// system is reached only through the Disk given here, and what the
// threads that search ahead read, they read through the directory it
// shares (share_current_directory). Every failure through it says where it
// failed (Failure::where): the path from the start directory of the file
// or directory it was about, for the run's message. One thread, the walk's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "os/disk.h"
#include "os/failure.h"
#include "primitives/file_table.h"
#include "primitives/listing.h"
#include "primitives/text.h"

namespace mapscan {

class WorkingDirectory {
 public:
  // `disk` is in the start directory.
  explicit WorkingDirectory(Disk& disk)
      : disk_(disk),
        start_(disk.current_directory()),
        listing_(disk),
        files_(disk) {}

  // Levels below the start directory: 0 at the start.
  std::size_t depth() const { return disk_.depth(); }
  // Fails with err::path_not_found for an empty name or one holding "*" or "?".
  void change_directory(text_view name);
  // The walk's own moves (Disk::climb, enter, settle): up, trusting the
  // parent's listing until it is entered again or used; false where that
  // trust was wrong and the climb was finished instead.
  void climb();
  bool enter(text_view name);
  bool settle();
  // What the last climb left (Disk::left): the name of the directory just
  // left, below where the walk came to.
  text left() const { return disk_.left(); }
  // The path of a name here, for what the file system says of it.
  std::string path_of(text_view name) { return disk_.path_of(name); }
  // For reading ahead on other threads; null where the disk gives none.
  std::shared_ptr<Directory> share_current_directory() {
    return disk_.share_current_directory();
  }

  // What is listed and read ahead of the walk, on other threads: see
  // Listing::take_listings_from and FileTable::take_map_lists_from.
  void take_listings_from(ListingsAhead* listings, MapListsAhead* map_lists) {
    listing_.take_listings_from(listings);
    files_.take_map_lists_from(map_lists);
  }

  text list_first(text_view pattern, int attributes) {
    return located([&] { return listing_.first(pattern, attributes); });
  }
  text list_next() {
    return located([&] { return listing_.next(); });
  }
  text list_seek(text_view name) {
    return located([&] { return listing_.seek(name); });
  }
  // What the listing's last name is, where it knows.
  std::optional<EntryKind> listed_kind() const { return listing_.kind(); }

  void open_output(int file, text_view name) {
    located([&] { files_.open(file, name, FileMode::output); });
  }
  void open_append(int file, text_view name) {
    located([&] { files_.open(file, name, FileMode::append); });
  }
  void open_chunk_reading(int file, text_view name) {
    located([&] { files_.open(file, name, FileMode::chunk_reading); });
  }
  std::size_t read_chunk(int file, std::span<char> into,
                         std::size_t ahead = 0) {
    return located([&] { return files_.read_chunk(file, into, ahead); });
  }
  [[noreturn]] void fail_reading(int file, const ReadOutcome& read) {
    located([&] { files_.fail_reading(file, read); });
    throw Failure{read.failure};  // not reached: fail_reading throws
  }
  std::uint64_t hole_chunks(int file, std::size_t chunk) {
    return located([&] { return files_.hole_chunks(file, chunk); });
  }
  void skip_chunks(int file, std::uint64_t count, std::size_t chunk) {
    located([&] { files_.skip_chunks(file, count, chunk); });
  }
  FileIdentity identify(int file) {
    return located([&] { return files_.identify(file); });
  }
  bool settled(int file) { return files_.settled(file); }
  std::optional<FileIdentity> examine(text_view name) {
    return disk_.examine(name);
  }
  bool may_read(text_view name) { return disk_.may_read(name); }
  void open_replayed(int file, text_view name) {
    located([&] { files_.open_replayed(file, name); });
  }
  bool at_end(int file) {
    return located([&] { return files_.at_end(file); });
  }
  void expect_reading(int file) {
    located([&] { files_.expect_reading(file); });
  }
  void write_text(int file, text_view t) {
    located([&] { files_.write(file, t); });
  }
  void write_line_end(int file) {
    located([&] { files_.write(file, "\r\n"); });
  }
  // `now`, with `later` written ahead in the same write (see FileTable).
  void write_text_ahead(int file, text_view now, text_view later) {
    located([&] { files_.write_ahead(file, now, later); });
  }
  void close(int file) {
    located([&] { files_.close(file); });
  }
  // An archive's end: a map list still the same as before may be held for
  // the next archive's append (FileTable::close_all_holding).
  void close_all() {
    located([&] { files_.close_all_holding(); });
  }
  // Everything, held or not: what the error policy and the run's end close.
  void close_everything() {
    located([&] { files_.close_all(); });
  }

  // The path of `name` here (of this directory when empty) from the start
  // directory, in the platform's form: "." for the start itself.
  std::string path_below_start(text_view name);

 private:
  // `op()`: a failure says where it failed (Failure::where), the path from
  // the start of the file it names, or of this directory.
  template <class Op>
  std::invoke_result_t<Op> located(Op op) {
    try {
      return op();
    } catch (Failure& f) {
      locate(f);
      throw;
    }
  }
  void locate(Failure& f) noexcept;
  // `move()` moves the disk; the listing follows it, failed or not, and a
  // failure is located, naming `name` where one is given. What move gave.
  bool moving(const std::function<bool()>& move, text_view name = {});

  Disk& disk_;
  std::string start_;  // the start directory's path
  Listing listing_;
  FileTable files_;
};

}  // namespace mapscan
