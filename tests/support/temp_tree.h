// A scratch directory tree for a test, removed afterwards, and a guard that
// runs a piece of the test inside one of its directories.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace mapscan::testing {

namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    static std::random_device seed;
    for (;;) {
      root_ = fs::temp_directory_path() /
              ("mapscan-test-" + std::to_string(seed()));
      if (fs::create_directory(root_)) break;
    }
  }
  ~TempTree() {
    std::error_code ec;
    // Directories a test made unreadable must be opened up to go.
    for (auto it = fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                        ec);
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }
  fs::path path(const std::string& rel) const { return root_ / rel; }

  fs::path dir(const std::string& rel) const {
    fs::create_directories(path(rel));
    return path(rel);
  }
  fs::path file(const std::string& rel, const std::string& bytes) const {
    fs::path p = path(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string read(const std::string& rel) const {
    return read_file(path(rel));
  }
  bool exists(const std::string& rel) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path(rel), ec));
  }

  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  fs::path root_;
};

// Every map list of the tree at `root`, by its path in the tree.
inline std::map<std::string, std::string> map_lists_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename() == "maps.lst")
      out[fs::relative(e.path(), root).string()] =
          TempTree::read_file(e.path());
  return out;
}
inline std::map<std::string, std::string> map_lists(const TempTree& tree) {
  return map_lists_of(tree.root());
}

// Runs the enclosing scope in a directory, and returns to where it was.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& dir) : back_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~InDirectory() {
    std::error_code ec;
    fs::current_path(back_, ec);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path back_;
};

}  // namespace mapscan::testing
