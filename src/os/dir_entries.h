// DirEntries: the entries of one directory as a listing gives them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mapscan {

enum class EntryKind : std::uint8_t { directory, file };

// The entries of one directory, compactly: every name (with its 8.3
// alias, where the volume keeps one; patterns match it too) back to back in
// one block, and a small record for each, so that a directory of 100,000
// names costs a few bytes a name. Only directories and regular files (a
// link to a regular file counts as one) are ever listed.
class DirEntries {
 public:
  struct Entry {
    std::uint32_t at;          // the name's first byte in the block
    std::uint16_t size;        // the name's bytes
    std::uint16_t alias_size;  // the alias's, right after the name; 0: none
    EntryKind kind;
    bool hidden;
    bool system;
  };

  void add(std::string_view name, EntryKind kind, bool hidden, bool system,
           std::string_view alias = {}) {
    entries_.push_back({static_cast<std::uint32_t>(block_.size()),
                        static_cast<std::uint16_t>(name.size()),
                        static_cast<std::uint16_t>(alias.size()), kind, hidden,
                        system});
    block_.append(name).append(alias);
  }
  std::size_t size() const { return entries_.size(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  std::string_view name(const Entry& e) const {
    return {block_.data() + e.at, e.size};
  }
  std::string_view alias(const Entry& e) const {
    return {block_.data() + e.at + e.size, e.alias_size};
  }
  // Puts the entries in the order `before` gives their names.
  template <class Before>
  void sort(Before before) {
    std::sort(entries_.begin(), entries_.end(),
              [&](const Entry& a, const Entry& b) {
                return before(name(a), name(b));
              });
  }
  // Gives back the spare room once the entries are complete; the bytes
  // they then hold.
  std::size_t shrink_to_fit() {
    block_.shrink_to_fit();
    entries_.shrink_to_fit();
    return block_.capacity() + entries_.capacity() * sizeof(Entry);
  }

 private:
  std::string block_;
  std::vector<Entry> entries_;
};

}  // namespace mapscan
