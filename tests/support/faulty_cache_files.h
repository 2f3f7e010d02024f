// CacheFiles that pass every operation to real ones in a directory of the
// test's and fail the calls its fault table names (support/fault_table.h:
// the path of a cache file is its name in the cache directory, that of
// kind() the archive's path as given); with a clock the test sets and a
// file-system kind it may put in place of the real one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "os/cache_files.h"
#include "os/failure.h"
#include "support/fault_table.h"
#include "support/temp_tree.h"

namespace mapscan::testing {

enum class CacheOp {
  open_read,
  size,
  read_at,
  create_beside,
  write,
  commit,
  kind
};
inline constexpr std::array all_cache_ops = {
    CacheOp::open_read,     CacheOp::size,  CacheOp::read_at,
    CacheOp::create_beside, CacheOp::write, CacheOp::commit,
    CacheOp::kind};
inline constexpr std::size_t cache_op_count = all_cache_ops.size();

class FaultyCacheFiles final : public CacheFiles {
 public:
  // In `base` (standing for $XDG_CACHE_HOME).
  explicit FaultyCacheFiles(const fs::path& base)
      : real_(user_cache_files(base.string())) {}

  using Rule = FaultTable<CacheOp, cache_op_count>::Rule;
  void fail(Rule rule) { faults_.fail(std::move(rule)); }
  long calls(CacheOp op) const { return faults_.calls(op); }
  long failures() const { return faults_.failures(); }
  // The time now_ns gives from now on; or the real time moved on by `ns`.
  void set_now(std::int64_t ns) { now_ = ns; }
  void run_ahead(std::int64_t ns) {
    now_.reset();
    ahead_ = ns;
  }
  void set_kind(FileSystemKind kind) { kind_ = kind; }

  std::unique_ptr<CacheReadFile> open_read(std::string_view name) override {
    faults_.check(CacheOp::open_read, name);
    std::unique_ptr<CacheReadFile> f = real_->open_read(name);
    if (!f) return nullptr;
    return std::make_unique<Read>(*this, std::move(f), name);
  }
  std::unique_ptr<CacheWriteFile> create_beside(
      std::string_view name) override {
    faults_.check(CacheOp::create_beside, name);
    return std::make_unique<Write>(*this, real_->create_beside(name), name);
  }
  FileSystemKind kind(const std::string& path) override {
    faults_.check(CacheOp::kind, path);
    return kind_ ? *kind_ : real_->kind(path);
  }
  std::int64_t now_ns() override {
    return now_ ? *now_ : real_->now_ns() + ahead_;
  }
  std::optional<Trouble> trouble() const override { return real_->trouble(); }

 private:
  class Read final : public CacheReadFile {
   public:
    Read(FaultyCacheFiles& o, std::unique_ptr<CacheReadFile> f,
         std::string_view name)
        : o_(o), f_(std::move(f)), name_(name) {}
    std::uint64_t size() override {
      o_.faults_.check(CacheOp::size, name_);
      return f_->size();
    }
    std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
      return o_.faults_.read(
          CacheOp::read_at, name_, offset, into,
          [&](std::span<char> part) { return f_->read_at(offset, part); });
    }

   private:
    FaultyCacheFiles& o_;
    std::unique_ptr<CacheReadFile> f_;
    std::string name_;
  };
  class Write final : public CacheWriteFile {
   public:
    Write(FaultyCacheFiles& o, std::unique_ptr<CacheWriteFile> f,
          std::string_view name)
        : o_(o), f_(std::move(f)), name_(name) {}
    void write(std::string_view bytes) override {
      o_.faults_.check(CacheOp::write, name_);
      f_->write(bytes);
    }
    std::uint64_t written() const override { return f_->written(); }
    void commit() override {
      o_.faults_.check(CacheOp::commit, name_);
      f_->commit();
    }

   private:
    FaultyCacheFiles& o_;
    std::unique_ptr<CacheWriteFile> f_;
    std::string name_;
  };

  std::unique_ptr<CacheFiles> real_;
  FaultTable<CacheOp, cache_op_count> faults_;
  std::optional<std::int64_t> now_;
  std::int64_t ahead_ = 0;
  std::optional<FileSystemKind> kind_;
};

}  // namespace mapscan::testing

namespace mapscan::testing {

// A cache of the test's own, in a directory removed afterwards. Its clock
// runs a day ahead, so that what the test has just made is neither racily
// clean nor within the time a page dirtied through a mapping may stay
// unwritten, and is kept.
struct TestCache {
  static constexpr std::int64_t ahead = std::int64_t{86400} * 1'000'000'000;
  TempTree base;
  FaultyCacheFiles files{base.root()};
  TestCache() { files.run_ahead(ahead); }
  fs::path file() const { return base.root() / "mapscan" / "archives"; }
};

}  // namespace mapscan::testing
