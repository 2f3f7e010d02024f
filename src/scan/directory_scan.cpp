#include "scan/directory_scan.h"

#include <array>

namespace mapscan {

const ErrorPolicy on_scan_error = {.name = "on_scan_error",
                                   .prints_fehler = true,
                                   .closes_all_files = true,
                                   .resume_at = 0};

namespace {
constexpr int archive = 1;
constexpr int map_list = 2;
constexpr text_view map_list_name = "maps.lst";
constexpr text_view archive_pattern = "PAK*.PAK";
constexpr int archive_attributes = 39;  // hidden, system, read-only, archive
}  // namespace

struct DirectoryScan::State {
  RunControl& rc;
  Primitives& p;
  EntityScanner& scanner;
  const ErrorPolicy* outer = nullptr;
  text archive_name;
  RawEntry entry;
  text name, title;
};

namespace {

using S = DirectoryScan::State;
using ScanStep = Step<S>;

// S1 to S10.
Next s1(S& s) {
  s.outer = s.rc.policy();
  s.rc.install(&on_scan_error);
  return Next::follow();
}
Next s2(S& s) {
  s.p.open_output(map_list, map_list_name);
  return Next::follow();
}
Next s3(S& s) {
  s.archive_name = s.p.list_first(archive_pattern, archive_attributes);
  return Next::follow();
}
// S4 and S8: no archive left.
Next end_of_archives(S& s) {
  return s.archive_name.empty() ? Next::go(311) : Next::follow();
}
// S5 and S9.
Next open_archive(S& s) {
  s.scanner.reset();
  s.p.open_chunk_reading(archive, s.archive_name);
  return Next::follow();
}
Next s6(S&) { return Next::go(401); }
Next s7(S& s) {
  s.archive_name = s.p.list_next();
  return Next::follow();
}
Next s10(S& s) {
  s.p.open_append(map_list, map_list_name);
  return Next::follow();
}

// C1 to C20: the chunk loop.
Next c1(S&) { return Next::follow(); }  // the search keeps only its tail
Next c2(S& s) { return s.p.at_end(archive) ? Next::follow() : Next::go(405); }
Next c3(S& s) {
  s.p.close_all();
  return Next::follow();
}
Next c4(S&) { return Next::go(307); }
Next c5(S& s) {
  std::span<char> area = s.scanner.read_area();
  std::size_t got = s.p.read_chunk(archive, area);
  s.scanner.received(got, got < area.size());
  return Next::follow();
}
Next c6(S& s) { return s.scanner.has_work() ? Next::go(409) : Next::follow(); }
Next c7(S&) { return Next::follow(); }
Next c8(S&) { return Next::go(401); }
// The read that ends an archive is searched like every other.
Next c9(S&) { return Next::follow(); }
Next c10(S& s) {
  return s.scanner.entry_ready() ? Next::follow() : Next::go(420);
}
Next c11(S& s) {
  s.entry = s.scanner.take_entry();
  return Next::follow();
}
Next c12(S&) { return Next::follow(); }  // the title came with the entry
Next c13(S& s) {
  s.name = text(text_before(s.entry.name.view(), "\""));
  return Next::follow();
}
Next c14(S& s) {
  s.p.write_text(map_list, join(s.name, " \""));
  return Next::follow();
}
Next c15(S& s) {
  s.rc.console().print(join(s.name, " \""));
  return Next::follow();
}
Next c16(S& s) {
  s.title = text(text_before(s.entry.title.view(), "\""));
  return Next::follow();
}
Next c17(S& s) {
  s.p.write_text(map_list, join(s.title, "\""));
  s.p.write_line_end(map_list);
  return Next::follow();
}
Next c18(S& s) {
  s.rc.console().print_line(join(s.title, "\""));
  return Next::follow();
}
Next c19(S& s) {
  return s.scanner.entry_ready() ? Next::go(411) : Next::follow();
}
Next c20(S&) { return Next::go(401); }

// S11 to S14.
Next s11(S& s) {
  s.p.close(archive);
  return Next::follow();
}
Next s12(S& s) {
  s.p.close(map_list);
  return Next::follow();
}
Next s13(S& s) {
  s.rc.install(s.outer);
  return Next::follow();
}
Next s14(S&) { return Next::leave(); }

// Program order: S1 to S10, C1 to C20, S11 to S14.
constexpr std::array<ScanStep, 34> program = {{
    {301, "S1", s1},           {302, "S2", s2},
    {303, "S3", s3},           {304, "S4", end_of_archives},
    {305, "S5", open_archive}, {306, "S6", s6},
    {307, "S7", s7},           {308, "S8", end_of_archives},
    {309, "S9", open_archive}, {310, "S10", s10},
    {401, "C1", c1},           {402, "C2", c2},
    {403, "C3", c3},           {404, "C4", c4},
    {405, "C5", c5},           {406, "C6", c6},
    {407, "C7", c7},           {408, "C8", c8},
    {409, "C9", c9},           {410, "C10", c10},
    {411, "C11", c11},         {412, "C12", c12},
    {413, "C13", c13},         {414, "C14", c14},
    {415, "C15", c15},         {416, "C16", c16},
    {417, "C17", c17},         {418, "C18", c18},
    {419, "C19", c19},         {420, "C20", c20},
    {311, "S11", s11},         {312, "S12", s12},
    {313, "S13", s13},         {314, "S14", s14},
}};

}  // namespace

DirectoryScan::DirectoryScan(RunControl& rc)
    : rc_(rc), scanner_(rc.patterns()) {}

void DirectoryScan::run() {
  State state{rc_, rc_.primitives(), scanner_, nullptr, {}, {}, {}, {}};
  rc_.run_program<State>(program, state, 301);
}

}  // namespace mapscan
