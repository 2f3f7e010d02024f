// treegen: game trees for trying and measuring mapscan, the same bytes for
// the same seed.
//
//   treegen sample DIR                     a small tree with a few archives
//   treegen archive FILE MEGABYTES SEED [MAPS]
//                                          one archive of binary data with
//                                          the entity text of many maps (one
//                                          per 256 KB unless MAPS says)
//   treegen entries FILE COUNT PREFIX      an archive of COUNT map keys in a
//                                          row, named PREFIX0, PREFIX1, ...
//   treegen wide DIR COUNT                 COUNT sibling directories
//   treegen deep DIR LEVELS                LEVELS nested directories
//   treegen bushy DIR COUNT SEED           about COUNT directories in all
//   treegen crowded DIR FILES SUBDIRS      one directory of FILES plain files
//                                          without extension and SUBDIRS
//                                          subdirectories
//   treegen collection DIR GROUPS PER ARCHIVES MIN_KB MAX_KB MAPS SEED
//                                          a collection of add-ons: GROUPS
//                                          directories of PER each, every
//                                          one with ARCHIVES archives of
//                                          MIN_KB to MAX_KB holding 1 to
//                                          MAPS maps
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Random {
  std::uint64_t s;
  explicit Random(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::perror(what.c_str());
    std::exit(1);
  }
}

void make_dir(const std::string& path) {
  must(::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST, path);
}

const char* const words[] = {"Amber",   "Hollow",  "Lantern", "Quarry",
                             "Willow",  "Cinder",  "Marsh",   "Copper",
                             "Thistle", "Harbour", "Basalt",  "Meadow",
                             "Lattice", "Orchard", "Ridge",   "Drift"};

std::string title(Random& r) {
  std::string t = "The";
  for (int i = 0, n = 1 + int(r.below(3)); i < n; ++i)
    t += std::string(" ") + words[r.below(16)];
  return t;
}

// The entity text of one map: its worldspawn entity, keys in either order,
// and a switch whose message is no title.
std::string map_text(Random& r, char prefix, int number) {
  std::string name = prefix + std::to_string(number);
  std::string world = "{\n";
  if (r.below(2))
    world += "\"classname\" \"worldspawn\"\n\"message\" \"" + title(r) +
             "\"\n\"palette\" \"colours/plain.pal\"\n\"nextmap\" \"" + name +
             "\"\n";
  else
    world += "\"message\" \"" + title(r) + "\"\n\"nextmap\" \"" + name +
             "\"\n\"climate\" \"2\"\n\"classname\" \"worldspawn\"\n";
  world +=
      "}\n{\n\"classname\" \"spot_entry\"\n\"place\" \"0 0 24\"\n}\n"
      "{\n\"classname\" \"switch_plate\"\n\"message\" \"The gate is "
      "sealed\"\n}\n";
  return world;
}

// About one map in every 256 KB unless `maps` says otherwise.
void write_archive(const std::string& path, std::uint64_t bytes,
                   std::uint64_t seed, char prefix, int first_map,
                   std::uint64_t maps = 0) {
  Random r(seed);
  FILE* f = std::fopen(path.c_str(), "wb");
  must(f != nullptr, path);
  if (maps == 0) maps = bytes / (256 * 1024) + 1;
  std::vector<std::uint64_t> at;
  for (std::uint64_t i = 0; i < maps; ++i) at.push_back(r.below(bytes));
  std::sort(at.begin(), at.end());
  std::vector<char> block(1 << 20);
  std::uint64_t written = 0;
  std::size_t next_map = 0;
  int number = first_map;
  while (written < bytes) {
    std::uint64_t upto = std::min<std::uint64_t>(bytes, written + block.size());
    if (next_map < at.size() && at[next_map] < upto) upto = at[next_map];
    std::uint64_t n = upto - written;
    for (std::uint64_t i = 0; i < n; i += 8) {
      std::uint64_t v = r.next();
      std::memcpy(block.data() + i, &v, std::min<std::uint64_t>(8, n - i));
    }
    must(std::fwrite(block.data(), 1, n, f) == n, path);
    written += n;
    while (next_map < at.size() && at[next_map] <= written) {
      std::string text = map_text(r, prefix, number++);
      must(std::fwrite(text.data(), 1, text.size(), f) == text.size(), path);
      written += text.size();
      ++next_map;
    }
  }
  must(std::fclose(f) == 0, path);
}

void sample(const std::string& dir) {
  make_dir(dir);
  for (const char* d : {"/base", "/base/maps", "/addon_a", "/addon_b",
                        "/addon_b/scripts", "/save.old", "/.cache"})
    make_dir(dir + d);
  write_archive(dir + "/base/PAK0.PAK", 90000, 1, 'a', 1, 4);
  write_archive(dir + "/base/PAK1.PAK", 300000, 2, 'b', 10, 3);
  write_archive(dir + "/addon_a/pak0.pak", 120000, 3, 'c', 20, 2);
  write_archive(dir + "/addon_b/PAK0.PAK", 70000, 4, 'd', 30, 2);
  write_archive(dir + "/save.old/PAK0.PAK", 40000, 5, 'e', 40, 1);
  FILE* f = std::fopen((dir + "/README").c_str(), "w");
  must(f != nullptr, "README");
  std::fputs("A sample game tree for mapscan.\n", f);
  std::fclose(f);
}

void bushy(const std::string& dir, long count, Random& r, long& made,
           int depth) {
  long children = 1 + long(r.below(6));
  for (long i = 0; i < children && made < count; ++i) {
    std::string sub = dir + "/d" + std::to_string(i);
    make_dir(sub);
    ++made;
    if (depth < 12 && r.below(3) != 0) bushy(sub, count, r, made, depth + 1);
  }
}

// Add-ons as a collection holds them: many directories of a few small
// archives, the subdirectories listed before the archives.
void collection(const std::string& dir, long groups, long per, long archives,
                std::uint64_t min_kb, std::uint64_t max_kb, std::uint64_t maps,
                std::uint64_t seed) {
  Random r(seed);
  make_dir(dir);
  int number = 1;
  for (long g = 0; g < groups; ++g) {
    std::string group = dir + "/group" + std::to_string(g);
    make_dir(group);
    for (long i = 0; i < per; ++i) {
      std::string addon = group + "/addon" + std::to_string(i);
      make_dir(addon);
      for (long a = 0; a < archives; ++a) {
        std::uint64_t kb = min_kb + r.below(max_kb - min_kb + 1);
        std::uint64_t n = 1 + r.below(maps);
        write_archive(addon + "/PAK" + std::to_string(a) + ".PAK", kb << 10,
                      r.next(), char('a' + a % 26), number, n);
        number += int(n);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sample" && argc == 3) {
    sample(argv[2]);
  } else if (mode == "archive" && (argc == 5 || argc == 6)) {
    write_archive(argv[2], std::strtoull(argv[3], nullptr, 10) << 20,
                  std::strtoull(argv[4], nullptr, 10), 'a', 1,
                  argc == 6 ? std::strtoull(argv[5], nullptr, 10) : 0);
  } else if (mode == "entries" && argc == 5) {
    // Nothing but map keys, one after another: a run that takes its time
    // writing lines, as no hole can be passed over.
    FILE* f = std::fopen(argv[2], "wb");
    must(f != nullptr, argv[2]);
    for (long i = 0, n = std::atol(argv[3]); i < n; ++i)
      std::fprintf(f, "\"nextmap\" \"%s%ld\"\n", argv[4], i);
    must(std::fclose(f) == 0, argv[2]);
  } else if (mode == "wide" && argc == 4) {
    std::string dir = argv[2];
    make_dir(dir);
    for (long i = 0, n = std::atol(argv[3]); i < n; ++i)
      make_dir(dir + "/d" + std::to_string(i));
  } else if (mode == "deep" && argc == 4) {
    std::string dir = argv[2];
    make_dir(dir);
    for (long i = 0, n = std::atol(argv[3]); i < n; ++i) {
      dir += "/level" + std::to_string(i);
      make_dir(dir);
    }
  } else if (mode == "crowded" && argc == 5) {
    std::string dir = argv[2];
    make_dir(dir);
    for (long i = 0, n = std::atol(argv[3]); i < n; ++i) {
      std::string f = dir + "/file" + std::to_string(i);
      FILE* out = std::fopen(f.c_str(), "w");
      must(out != nullptr, f);
      std::fclose(out);
    }
    for (long i = 0, n = std::atol(argv[4]); i < n; ++i)
      make_dir(dir + "/sub" + std::to_string(i));
  } else if (mode == "bushy" && argc == 5) {
    std::string dir = argv[2];
    make_dir(dir);
    Random r(std::strtoull(argv[4], nullptr, 10));
    long made = 0, count = std::atol(argv[3]);
    while (made < count) bushy(dir, count, r, made, 0);
  } else if (mode == "collection" && argc == 10) {
    auto n = [&](int i) { return std::strtoull(argv[i], nullptr, 10); };
    collection(argv[2], long(n(3)), long(n(4)), long(n(5)), n(6), n(7),
               std::max<std::uint64_t>(1, n(8)), n(9));
  } else {
    std::fputs(
        "usage: treegen sample DIR | archive FILE MEGABYTES SEED [MAPS] | "
        "entries FILE COUNT PREFIX | wide DIR COUNT | deep DIR LEVELS | "
        "bushy DIR COUNT SEED | crowded DIR FILES SUBDIRS | collection DIR "
        "GROUPS PER ARCHIVES MIN_KB MAX_KB MAPS SEED\n",
        stderr);
    return 2;
  }
  return 0;
}
