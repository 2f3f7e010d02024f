/*
 * Walks the directories below the one the program started in and opens map lists there. Going down
 * opens a Win32Directory and adds its name to below_; going up rebuilds the path from start_ and
 * the names left. The other calls build their paths from current_, so it and below_ must change
 * together.
 */
#include "os/win32/win32_disk.h"

#include <windows.h>

#include "os/failure.h"
#include "os/plain_name.h"
#include "os/win32/handle_ops.h"
#include "os/win32/win32_error_numbers.h"
#include "os/win32/win32_map_list.h"

namespace mapscan {

Win32Disk::Win32Disk() {
  // This first call counts the closing null, the second does not: for C:\GAMES they give 9, then
  // 8, and the resize drops the spare character.
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) fail_last();
  std::wstring w(n, L'\0');
  n = ::GetCurrentDirectoryW(n, w.data());
  if (n == 0) fail_last();
  w.resize(n);
  start_ = utf8(w.c_str());
  if (start_.starts_with("\\\\?\\")) start_ = start_.substr(4);
  if (start_.size() >= 2 && start_[1] == ':' && start_[0] >= 'a' &&
      start_[0] <= 'z')
    start_[0] = static_cast<char>(start_[0] - 'a' + 'A');
  while (start_.size() > 3 && start_.back() == '\\') start_.pop_back();
  current_ = std::make_shared<Win32Directory>(start_);
  standard_ = standard_files();
}

std::string Win32Disk::current_directory() { return current_->path(); }

std::string Win32Disk::path_of(std::string_view name) {
  std::string path = current_->path();
  // The root of a drive, C:\, already ends in a backslash.
  if (path.back() != '\\') path += '\\';
  return path.append(name);
}

void Win32Disk::change_directory(std::string_view name) {
  if (name == ".") return;
  if (name == "..") {
    if (below_.empty()) fail(err::path_not_found);
    // Kept whole, since left_ is made from the names dropped. From A\B\C with B gone as well, the
    // walk lands in A and left_ is B\C.
    const std::vector<std::string> from = below_;
    below_.pop_back();
    auto path = [&] {
      std::string p = start_;
      for (const std::string& n : below_) p = path_in(p, n);
      return p;
    };
    // A directory removed under the walk: up to what is still there.
    while (!below_.empty() && ::GetFileAttributesW(extended(path()).c_str()) ==
                                  INVALID_FILE_ATTRIBUTES)
      below_.pop_back();
    left_.clear();
    for (std::size_t i = below_.size(); i < from.size(); ++i) {
      if (!left_.empty()) left_ += '\\';
      left_ += from[i];
    }
    current_ = std::make_shared<Win32Directory>(path());
    return;
  }
  // Opened before the name is recorded: when this throws, current_ and below_ still agree.
  current_ = Win32Directory::open(current_->path(), name);
  below_.emplace_back(name);
}

DirStamp Win32Disk::stamp() { return stamp_of_directory(current_->path()); }

std::unique_ptr<MapList> Win32Disk::open_map_list(std::string_view name) {
  if (!is_plain_name(name)) fail(err::bad_file_name);
  return mapscan::open_map_list(path_in(current_->path(), name), standard_);
}

}  // namespace mapscan
