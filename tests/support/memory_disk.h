// A disk in memory, behind the same doors as the system's (os/disk.h,
// directory.h, archive_file.h, map_list.h): a tree of directories and files
// held by the test, for the logic of the listing, the walk, the scan, the
// plan and the pool. What only a real system shows (races with another
// process, limits, links, permissions, the command) stays on TempTree.
//
// A MemoryTree is the file system; a MemoryDisk walks it from a start
// directory as the walk's disk, and shares its directories with other
// threads. Every file and directory has an inode of its own (one device),
// and times from the tree's clock, which moves on every change, so that
// identities, stamps and MapList::unchanged() behave as on a real disk.
// A directory removed or moved while the walk is inside is left as the
// real disks leave it: the way up climbs to the deepest one still in its
// place.
//
// Threads: any call from several threads at once (one lock, the tree's).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/disk.h"
#include "os/failure.h"

namespace mapscan::testing {

// Between the names a climb left, as the platform's disk joins them.
#ifdef _WIN32
inline constexpr std::string_view memory_separator = "\\";
#else
inline constexpr std::string_view memory_separator = "/";
#endif

class MemoryTree {
 public:
  // Directories made on the way, as `mkdir -p`.
  void dir(const std::string& rel) {
    std::lock_guard<std::mutex> lock(mutex_);
    make_directories(rel);
  }
  // A file with `bytes`: an existing one written over (the same inode), a
  // missing one made.
  void file(const std::string& rel, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [parent, name] = split(rel);
    Node& dir = make_directories(parent);
    std::shared_ptr<Node>& f = dir.entries[name];
    if (!f) {
      f = make(false);
      touch(dir);
    }
    f->bytes = bytes;
    touch(*f);
  }
  // What the file holds; empty when there is none.
  std::string read(const std::string& rel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Node> n = find(rel);
    return n && !n->directory ? n->bytes : std::string();
  }
  bool exists(const std::string& rel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(rel) != nullptr;
  }
  // The name and everything below it.
  void remove(const std::string& rel) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [parent, name] = split(rel);
    const std::shared_ptr<Node> dir = find(parent);
    if (!dir || !dir->entries.contains(name)) return;
    --dir->entries[name]->links;
    touch(*dir->entries[name]);
    dir->entries.erase(name);
    touch(*dir);
  }
  // The file's length becomes `size` (zeros where it grows).
  void resize(const std::string& rel, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Node> f = find(rel);
    f->bytes.resize(size);
    touch(*f);
  }
  // `from` takes the name `to`, over what had it.
  void rename(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [from_parent, from_name] = split(from);
    const auto [to_parent, to_name] = split(to);
    const std::shared_ptr<Node> a = find(from_parent), b = find(to_parent);
    std::shared_ptr<Node> moved = a->entries.at(from_name);
    a->entries.erase(from_name);
    b->entries[to_name] = std::move(moved);
    touch(*b->entries[to_name]);
    touch(*a);
    touch(*b);
  }
  // `to` names the file `from` names: a hard link.
  void link(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Node> f = find(from);
    const auto [parent, name] = split(to);
    Node& dir = make_directories(parent);
    dir.entries[name] = f;
    ++f->links;
    touch(*f);
    touch(dir);
  }
  // Every map list of the tree, by its path in the tree.
  std::map<std::string, std::string> map_lists() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, std::string> out;
    collect(*root_, "", out);
    return out;
  }

 private:
  friend class MemoryDisk;
  friend class MemoryDirectory;
  friend class MemoryArchive;
  friend class MemoryMapList;

  struct Node {
    std::uint64_t inode = 0;
    bool directory = false;
    std::map<std::string, std::shared_ptr<Node>> entries;  // a directory's
    std::string bytes;                                     // a file's
    std::int64_t modified_ns = 0, changed_ns = 0;
    std::uint64_t links = 1;
  };

  std::shared_ptr<Node> make(bool directory) {
    auto n = std::make_shared<Node>();
    n->inode = ++inodes_;
    n->directory = directory;
    touch(*n);
    return n;
  }
  void touch(Node& n) { n.modified_ns = n.changed_ns = ++clock_ * 1000; }
  static std::pair<std::string, std::string> split(const std::string& rel) {
    const std::size_t slash = rel.find_last_of('/');
    if (slash == std::string::npos) return {"", rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
  }
  static std::vector<std::string> names(const std::string& rel) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < rel.size()) {
      std::size_t slash = rel.find('/', at);
      if (slash == std::string::npos) slash = rel.size();
      if (slash > at) out.push_back(rel.substr(at, slash - at));
      at = slash + 1;
    }
    return out;
  }
  Node& make_directories(const std::string& rel) {
    Node* dir = root_.get();
    for (const std::string& name : names(rel)) {
      std::shared_ptr<Node>& next = dir->entries[name];
      if (!next) {
        next = make(true);
        touch(*dir);
      }
      dir = next.get();
    }
    return *dir;
  }
  std::shared_ptr<Node> find(const std::string& rel) const {
    std::shared_ptr<Node> n = root_;
    for (const std::string& name : names(rel)) {
      if (!n->directory) return nullptr;
      auto it = n->entries.find(name);
      if (it == n->entries.end()) return nullptr;
      n = it->second;
    }
    return n;
  }
  static void collect(const Node& dir, const std::string& path,
                      std::map<std::string, std::string>& out) {
    for (const auto& [name, n] : dir.entries) {
      const std::string at = path.empty() ? name : path + "/" + name;
      if (n->directory)
        collect(*n, at, out);
      else if (name == "maps.lst")
        out[at] = n->bytes;
    }
  }
  // Fills `into` from `offset` of the file unless it ends first.
  std::size_t read_at(const Node& f, std::uint64_t offset,
                      std::span<char> into) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset >= f.bytes.size()) return 0;
    const std::size_t got =
        std::min<std::uint64_t>(into.size(), f.bytes.size() - offset);
    std::copy_n(f.bytes.data() + offset, got, into.data());
    return got;
  }
  FileIdentity identity(const Node& n) const {
    return {device, n.inode, n.bytes.size(), n.modified_ns, n.changed_ns};
  }

  static constexpr std::uint64_t device = 1;
  mutable std::mutex mutex_;
  std::uint64_t inodes_ = 0;
  std::int64_t clock_ = 0;
  std::shared_ptr<Node> root_ = make(true);
};

// An archive open for reading: read in order from its start, no holes.
class MemoryArchive final : public ArchiveFile {
 public:
  MemoryArchive(MemoryTree& tree, std::shared_ptr<MemoryTree::Node> node)
      : tree_(tree), node_(std::move(node)) {}
  std::size_t read(std::span<char> into) override {
    const std::size_t got = tree_.read_at(*node_, position_, into);
    position_ += got;
    return got;
  }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    return tree_.read_at(*node_, offset, into);
  }
  bool cached() override { return true; }  // memory is all there is
  FileIdentity identify() override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    return tree_.identity(*node_);
  }
  Extent extent(std::uint64_t from) override { return {from, UINT64_MAX}; }
  void skip(std::uint64_t bytes) override { position_ += bytes; }
  void close() override {}

 private:
  MemoryTree& tree_;
  const std::shared_ptr<MemoryTree::Node> node_;
  std::uint64_t position_ = 0;
};

// A directory of the tree: it stays that directory when it is moved or
// removed.
class MemoryDirectory final : public Directory {
 public:
  MemoryDirectory(MemoryTree& tree, std::shared_ptr<MemoryTree::Node> node)
      : tree_(tree), node_(std::move(node)) {}
  DirEntries list() override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    DirEntries out;
    for (const auto& [name, n] : node_->entries)
      out.add(name, n->directory ? EntryKind::directory : EntryKind::file,
              name.starts_with('.'), false);
    return out;
  }
  std::optional<DirStamp> stamp() override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    return stamp_of(*node_);
  }
  static DirStamp stamp_of(const MemoryTree::Node& n) {
    return {MemoryTree::device, n.inode,       n.links,
            n.entries.size(),   n.modified_ns, n.changed_ns};
  }
  std::shared_ptr<Directory> open_directory(std::string_view name) override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    std::shared_ptr<MemoryTree::Node> n = entry(name);
    if (!n->directory) fail(err::path_not_found);
    return std::make_shared<MemoryDirectory>(tree_, std::move(n));
  }
  FileIdentity identify(std::string_view name) override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    return tree_.identity(*file(name));
  }
  std::unique_ptr<ArchiveFile> open_archive(std::string_view name) override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    return std::make_unique<MemoryArchive>(tree_, file(name));
  }

 private:
  friend class MemoryDisk;
  std::shared_ptr<MemoryTree::Node> entry(std::string_view name) const {
    auto it = node_->entries.find(std::string(name));
    if (it == node_->entries.end()) fail(err::path_not_found);
    return it->second;
  }
  // Only a regular file is opened as one.
  std::shared_ptr<MemoryTree::Node> file(std::string_view name) const {
    std::shared_ptr<MemoryTree::Node> n = entry(name);
    if (n->directory) fail(err::access_refused);
    return n;
  }

  MemoryTree& tree_;
  std::shared_ptr<MemoryTree::Node> node_;
};

// A map list open for reading and writing.
class MemoryMapList final : public MapList {
 public:
  MemoryMapList(MemoryTree& tree, std::shared_ptr<MemoryTree::Node> node)
      : tree_(tree),
        node_(std::move(node)),
        size_(node_->bytes.size()),
        opened_(tree.identity(*node_)),
        links_(node_->links) {}
  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    return tree_.read_at(*node_, offset, into);
  }
  void write_at(std::uint64_t offset, std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    written_ = true;
    std::string& to = node_->bytes;
    if (to.size() < offset + bytes.size()) to.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), to.data() + offset);
    tree_.touch(*node_);
  }
  void cut(std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    written_ = true;
    node_->bytes.resize(size);
    tree_.touch(*node_);
  }
  void close() override {}
  bool unchanged() override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    return !written_ && tree_.identity(*node_).unchanged(opened_) &&
           node_->links == links_;
  }

 private:
  MemoryTree& tree_;
  const std::shared_ptr<MemoryTree::Node> node_;
  const std::uint64_t size_;
  const FileIdentity opened_;
  const std::uint64_t links_;
  bool written_ = false;
};

// The walk's disk over a MemoryTree, started in `start` (a directory of it).
class MemoryDisk final : public Disk {
 public:
  explicit MemoryDisk(MemoryTree& tree, const std::string& start = "")
      : tree_(tree), here_(tree, tree.find(start)) {
    if (!here_.node_ || !here_.node_->directory) fail(err::path_not_found);
    start_ = here_.node_;
  }

  std::string current_directory() override {
    std::string path = "/memory";
    for (const Level& l : levels_) path += "/" + l.name;
    return path;
  }
  std::string path_of(std::string_view name) override {
    return current_directory() + "/" + std::string(name);
  }
  std::size_t depth() const override { return levels_.size(); }
  void change_directory(std::string_view name) override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    if (name == "..") return go_up();
    if (!in_place(levels_.size())) fail(err::path_not_found);
    auto it = here_.node_->entries.find(std::string(name));
    if (it == here_.node_->entries.end() || !it->second->directory)
      fail(err::path_not_found);
    levels_.push_back({std::string(name), it->second});
    here_.node_ = it->second;
  }
  std::string left() const override { return left_; }
  DirStamp stamp() override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    return MemoryDirectory::stamp_of(*here_.node_);
  }
  Directory& here() override { return here_; }
  std::optional<FileIdentity> examine(std::string_view name) override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    auto it = here_.node_->entries.find(std::string(name));
    if (it == here_.node_->entries.end() || it->second->directory)
      return std::nullopt;
    return tree_.identity(*it->second);
  }
  // Every file of the tree may be read: it has no permissions.
  bool may_read(std::string_view name) override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    auto it = here_.node_->entries.find(std::string(name));
    return it != here_.node_->entries.end() && !it->second->directory;
  }
  std::unique_ptr<MapList> open_map_list(std::string_view name) override {
    std::lock_guard<std::mutex> lock(tree_.mutex_);
    std::shared_ptr<MemoryTree::Node>& n =
        here_.node_->entries[std::string(name)];
    if (!n) {
      n = tree_.make(false);
      tree_.touch(*here_.node_);
    }
    // Only a plain file of this directory's own.
    if (n->directory || n->links > 1) fail(err::access_refused);
    return std::make_unique<MemoryMapList>(tree_, n);
  }
  std::shared_ptr<Directory> share_current_directory() override {
    return std::make_shared<MemoryDirectory>(tree_, here_.node_);
  }

 private:
  struct Level {
    std::string name;
    std::shared_ptr<MemoryTree::Node> node;
  };

  // Whether the first `n` levels are still where the walk found them.
  bool in_place(std::size_t n) const {
    const MemoryTree::Node* dir = start_.get();
    for (std::size_t k = 0; k < n; ++k) {
      auto it = dir->entries.find(levels_[k].name);
      if (it == dir->entries.end() || it->second != levels_[k].node)
        return false;
      dir = it->second.get();
    }
    return true;
  }
  // Up one level, or as far as the levels are no longer in their place.
  void go_up() {
    if (levels_.empty()) fail(err::path_not_found);
    std::size_t to = levels_.size() - 1;
    while (to > 0 && !in_place(to)) --to;
    left_.clear();
    for (std::size_t k = to; k < levels_.size(); ++k)
      left_ += (left_.empty() ? std::string() : std::string(memory_separator)) +
               levels_[k].name;
    levels_.resize(to);
    here_.node_ = to == 0 ? start_ : levels_.back().node;
  }

  MemoryTree& tree_;
  MemoryDirectory here_;
  std::shared_ptr<MemoryTree::Node> start_;
  std::vector<Level> levels_;
  std::string left_;
};

}  // namespace mapscan::testing
