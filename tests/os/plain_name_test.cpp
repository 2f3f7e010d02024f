// What the doors take for a name, on either system.
#include "os/plain_name.h"

#include <gtest/gtest.h>

#include <string>

namespace mapscan::testing {
namespace {

TEST(PlainName, OnlyOneNameOfADirectoryIsAsked) {
  struct Row {
    std::string name;
    bool plain;
  } rows[] = {
      {"maps.lst", true}, {"PAK0.PAK", true},
      {"sub dir", true},  {".hidden", true},
      {"", false},        {"a/b", false},
      {"/", false},       {std::string("a\0b", 3), false},
#ifdef _WIN32
      {"a\\b", false},    {"C:", false},
      {"A*", false},      {"?", false},
#else
      {"a\\b", true},  // a name like any other on POSIX
      {"C:", true},
#endif
  };
  for (const Row& r : rows) EXPECT_EQ(is_plain_name(r.name), r.plain) << r.name;
}

}  // namespace
}  // namespace mapscan::testing
