// The Windows operations on paths and handles that the disk and the
// directories it shares are both made of, through the wide-character API
// (names are UTF-8 on this side), every path full and in the DOS form. Each
// fails (throws Failure) as the Directory's and the Disk's operations do,
// unless it says otherwise; none keeps state, so any may be called from
// several threads at once (on handles not shared between them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "os/disk.h"

namespace mapscan {

std::wstring wide(std::string_view s);
std::string utf8(const wchar_t* w);
// The \\?\ form of a full path: no MAX_PATH limit, no name parsing.
std::wstring extended(const std::string& path);
// The entry `name` of the directory at `dir`.
std::string path_in(const std::string& dir, std::string_view name);
// Fails with what GetLastError says.
[[noreturn]] void fail_last();

// Whether `path` is a directory that is no reparse point; else the error
// number why not (0 when it is). Never fails.
int directory_problem(const std::string& path);

DirEntries list_directory(const std::string& path);
DirStamp stamp_of_directory(const std::string& path);
// A regular file (a disk file) for reading; its handle.
void* open_for_reading(const std::string& path);
FileIdentity identity_of(void* h);
// What the file at `path` is now.
FileIdentity identify_path(const std::string& path);
// The one read loop and the one write loop of the Windows files, at
// offsets of the caller's (the handle's own position is neither used nor
// kept). Fills `into` from `offset` unless the file ends first; the bytes
// read. A failure says in `done` how many bytes arrived first.
std::size_t read_at(void* h, std::uint64_t offset, std::span<char> into);
// Writes all of `bytes` at `offset`; a short write fails with
// err::disk_full, `done` saying how many bytes reached the file.
void write_at(void* h, std::uint64_t offset, std::string_view bytes);

}  // namespace mapscan
