// Whole runs over random trees against a plain reference: a recursive walk
// with std::filesystem and a search over each archive's whole bytes, written
// here without the program's listing, name or scanner code.
//
// MAPSCAN_RANDOM_TREES=N runs N trees instead of the default few hundred;
// MAPSCAN_RANDOM_SEED=S starts at seed S.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "support/archive.h"
#include "support/faulty_cache_files.h"
#include "support/harness.h"

namespace mapscan::testing {
namespace {

// --- The reference --------------------------------------------------------

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
std::string lowered(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}
bool digit(char c) { return c >= '0' && c <= '9'; }

// The extension: what follows the last dot, unless that dot comes first.
std::string extension_of(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}
std::string base_of(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Case ignored, digit runs by value, bytes to break ties.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t i2 = i, j2 = j;
      while (i2 < a.size() && digit(a[i2])) ++i2;
      while (j2 < b.size() && digit(b[j2])) ++j2;
      std::string x = a.substr(i, i2 - i), y = b.substr(j, j2 - j);
      x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = i2;
      j = j2;
      continue;
    }
    if (lower(a[i]) != lower(b[j]))
      return static_cast<unsigned char>(std::toupper(a[i])) <
             static_cast<unsigned char>(std::toupper(b[j]));
    ++i;
    ++j;
  }
  if ((i == a.size()) != (j == b.size())) return i == a.size();
  return a < b;
}

// Entity text as the generator writes it: blocks of "key" "value" lines.
// Every nextmap gives a line; its title is the message of its block when
// that is the worldspawn, else of the last worldspawn before it.
std::string map_list_of(const std::string& bytes) {
  std::string out, title;
  for (std::size_t open = bytes.find('{'); open != std::string::npos;
       open = bytes.find('{', open + 1)) {
    std::size_t close = bytes.find('}', open);
    std::istringstream block(bytes.substr(open + 1, close - open - 1));
    bool world = false;
    std::string message;
    std::vector<std::string> names;
    for (std::string line; std::getline(block, line);) {
      if (line.size() < 7 || line.front() != '"') continue;
      std::size_t k = line.find('"', 1);
      std::string key = line.substr(1, k - 1);
      std::string value = line.substr(k + 3, line.size() - k - 4);
      if (key == "classname" && value == "worldspawn") world = true;
      if (key == "message") message = value;
      if (key == "nextmap") names.push_back(value);
    }
    if (world) title = message;
    for (const std::string& n : names)
      out += n + " \"" + (world ? message : title) + "\"\r\n";
  }
  return out;
}

// What every map list should hold after a run started at `root`; lists of
// directories the run does not visit are what they were.
void expect_lists(const fs::path& dir, std::map<fs::path, std::string>& want) {
  std::vector<std::string> archives;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    bool link = fs::is_symlink(fs::symlink_status(e.path(), ec));
    fs::file_status st = fs::status(e.path(), ec);  // a link's target
    if (fs::is_directory(st) && !link && name[0] != '.' &&
        extension_of(name).empty())
      expect_lists(e.path(), want);
    if (fs::is_regular_file(st) && lowered(base_of(name)).starts_with("pak") &&
        lowered(extension_of(name)) == "pak")
      archives.push_back(name);
  }
  std::sort(archives.begin(), archives.end(), natural_less);
  std::string list;
  for (const std::string& a : archives)
    list += map_list_of(TempTree::read_file(dir / a));
  want[dir / "maps.lst"] = list;
}

// --- The generator --------------------------------------------------------

struct Generator {
  std::mt19937_64 r;
  const TempTree& tree;
  std::vector<fs::path> dirs, files;

  std::size_t below(std::size_t n) { return r() % n; }
  bool chance(int percent) { return below(100) < std::size_t(percent); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  std::string mixed_case(std::string s) {
    for (char& c : s)
      if (chance(30)) c = static_cast<char>(std::toupper(c));
    return s;
  }
  std::string digits() {
    static const std::vector<std::string> runs = {"",  "",   "0",   "1", "2",
                                                  "7", "10", "007", "12"};
    return pick(runs);
  }
  std::string dir_name() {
    static const std::vector<std::string> words = {"zone", "area", "x",
                                                   "lvl",  "sub",  "pak"};
    static const std::vector<std::string> tails = {"",     "",   "",     "",
                                                   ".old", ".d", ".PAK", "."};
    std::string n = mixed_case(pick(words)) + digits() + pick(tails);
    return chance(10) ? "." + n : n;
  }
  std::string archive_name() {
    static const std::vector<std::string> ext = {"PAK", "pak", "Pak"};
    return mixed_case("pak") + digits() + "." + pick(ext);
  }
  std::string decoy_name() {
    static const std::vector<std::string> names = {
        "PAK0.ZIP", "XPAK.PAK",  "PAK1.PAK.bak", "notes",
        "PAK3",     ".PAK4.PAK", "pak",          "readme.txt"};
    return pick(names);
  }
  std::string value(std::size_t max_words) {
    static const std::vector<std::string> words = {
        "Amber", "Hollow", "Quarry", "Willow", "Cinder", "Marsh", "Drift"};
    std::string v;
    for (std::size_t i = 0, n = 1 + below(max_words); i < n; ++i)
      v += (i ? " " : "") + pick(words);
    return v;
  }
  // Entity text at random offsets, some reads apart; where the threads
  // split archives into ranges, far enough apart that most archives have
  // several (a range is a whole read).
  std::size_t far = 40000;
  std::string gap() {
    return filler(below(4) == 0 ? below(far) : below(300),
                  static_cast<std::uint32_t>(r()));
  }
  std::string archive_bytes() {
    std::string bytes = gap();
    for (std::size_t i = 0, n = below(6); i < n; ++i) {
      std::string e;
      switch (below(5)) {
        case 0:
        case 1:
          e = worldspawn("k" + std::to_string(below(100)),
                         chance(80) ? value(3) : "", chance(50));
          break;
        case 2:
          e = worldspawn("", value(2));
          break;
        case 3:
          e = entity("switch_plate", "The gate is sealed");
          break;
        default:
          e = "{\n\"classname\" \"spot_entry\"\n\"nextmap\" \"j" +
              std::to_string(below(10)) + "\"\n}\n";
      }
      bytes += e + gap();
    }
    return bytes;
  }

  // A name not yet used in `dir`.
  fs::path fresh(const fs::path& dir, const std::string& name) {
    fs::path p = dir / name;
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) ? fs::path() : p;
  }

  void fill(const fs::path& dir, int depth) {
    dirs.push_back(dir);
    for (std::size_t i = 0, n = below(7); i < n; ++i) {
      std::size_t kind = below(10);
      if (kind < 3 && depth < 3) {
        fs::path p = fresh(dir, dir_name());
        if (p.empty()) continue;
        fs::create_directory(p);
        fill(p, depth + 1);
      } else if (kind < 6) {
        fs::path p = fresh(dir, archive_name());
        if (p.empty()) continue;
        std::ofstream(p, std::ios::binary) << archive_bytes();
        files.push_back(p);
      } else if (kind == 6) {
        fs::path p = fresh(dir, decoy_name());
        if (p.empty()) continue;
        if (chance(30))
          fs::create_directory(p);
        else
          std::ofstream(p, std::ios::binary) << archive_bytes();
      } else if (kind == 7) {
        fs::path p = fresh(dir, chance(50) ? archive_name() : dir_name());
        if (p.empty()) continue;
        fs::create_symlink(chance(50) ? "nowhere" : p.filename().string(), p);
      } else if (kind == 8) {
        fs::path p = fresh(dir, archive_name());
        if (p.empty()) continue;
        if (!files.empty() && chance(60))
          fs::create_symlink(pick(files), p);
        else
          fs::create_directory_symlink(pick(dirs), p);
      } else {
        std::ofstream(dir / "maps.lst", std::ios::binary) << "stale\r\n";
      }
    }
  }
};

// Every path below `root`, links not followed.
std::vector<fs::path> everything_below(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

std::string describe(const fs::path& root) {
  std::string out;
  std::vector<std::string> lines;
  for (const fs::path& p : everything_below(root)) {
    std::string rel = p.lexically_relative(root).string();
    std::error_code ec;
    if (is_link(p))
      rel += " -> " + fs::read_symlink(p, ec).string();
    else if (fs::is_directory(p, ec))
      rel += "/";
    else
      rel += " (" + std::to_string(fs::file_size(p, ec)) + " bytes)";
    lines.push_back(rel);
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

std::uint64_t setting(const char* name, std::uint64_t otherwise) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : otherwise;
}

TEST(RandomTrees, EveryMapListIsWhatAPlainWalkAndSearchGive) {
  const std::uint64_t trees = setting("MAPSCAN_RANDOM_TREES", 300);
  const std::uint64_t first = setting("MAPSCAN_RANDOM_SEED", 1);
  for (std::uint64_t seed = first; seed < first + trees; ++seed) {
    TempTree tree;
    Generator g{std::mt19937_64(seed), tree, {}, {}};
    if (std::getenv("MAPSCAN_TEST_RANGE_READS")) g.far = 150000;
    g.fill(tree.root(), 0);
    std::map<fs::path, std::string> want;
    expect_lists(tree.root(), want);
    // Map lists the run must leave as they are.
    for (const fs::path& p : everything_below(tree.root()))
      if (p.filename() == "maps.lst" && !want.count(p))
        want[p] = TempTree::read_file(p);
    const std::string shape = describe(tree.root());

    // With archives searched ahead and without, first one then the other
    // (the first run meets the tree as made): the same lists, the same
    // console.
    const unsigned ahead = seed % 2 ? 3 : 0;
    RunResult r = run_in(
        tree.root(), [](FaultyDisk&) {}, nullptr, ahead);
    std::map<fs::path, std::string> got;
    for (const fs::path& p : everything_below(tree.root()))
      if (p.filename() == "maps.lst" && !is_link(p))
        got[p] = TempTree::read_file(p);
    RunResult again = run_in(
        tree.root(), [](FaultyDisk&) {}, nullptr, 3 - ahead);
    std::map<fs::path, std::string> got_again;
    for (const fs::path& p : everything_below(tree.root()))
      if (p.filename() == "maps.lst" && !is_link(p))
        got_again[p] = TempTree::read_file(p);
    EXPECT_EQ(again.console, r.console) << "seed " << seed;
    EXPECT_EQ(again.status, r.status) << "seed " << seed;
    EXPECT_TRUE(got_again == got) << "seed " << seed;
    // With a cache: the run that fills it and the run that takes from it,
    // each on threads or not.
    TestCache cache;
    for (unsigned threads : {ahead, 3 - ahead}) {
      RunResult cached = run_in(
          tree.root(), [](FaultyDisk&) {}, nullptr, threads, true,
          &cache.files);
      std::map<fs::path, std::string> got_cached;
      for (const fs::path& p : everything_below(tree.root()))
        if (p.filename() == "maps.lst" && !is_link(p))
          got_cached[p] = TempTree::read_file(p);
      EXPECT_EQ(cached.console, r.console) << "seed " << seed << ", cached";
      EXPECT_EQ(cached.status, r.status) << "seed " << seed << ", cached";
      EXPECT_TRUE(got_cached == got) << "seed " << seed << ", cached";
    }
    bool same = r.status == 0 && got == want;
    EXPECT_TRUE(same) << "seed " << seed << ", status " << r.status
                      << ", searched ahead on " << ahead << " threads, tree:\n"
                      << shape << "console:\n"
                      << r.console;
    if (!same) {
      for (const auto& [p, w] : want)
        if (!got.count(p) || got[p] != w)
          ADD_FAILURE() << p.lexically_relative(tree.root()) << " holds\n"
                        << (got.count(p) ? got[p] : "(nothing)")
                        << "\nexpected\n"
                        << w;
      return;  // one tree is enough to read
    }
  }
}

}  // namespace
}  // namespace mapscan::testing
