// CacheFiles held in memory: one file per name, a clock that stands still
// and a file system whose identities hold. For tests that are about the
// cache's logic, not the system (the fuzzer of its reader).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "os/cache_files.h"
#include "os/failure.h"

namespace mapscan::testing {

class MemoryCacheFiles final : public CacheFiles {
 public:
  explicit MemoryCacheFiles(std::int64_t now) : now_(now) {}
  std::map<std::string, std::string, std::less<>> files;

  std::unique_ptr<CacheReadFile> open_read(std::string_view name) override {
    auto it = files.find(name);
    if (it == files.end()) return nullptr;
    return std::make_unique<Read>(it->second);
  }
  std::unique_ptr<CacheWriteFile> create_beside(
      std::string_view name) override {
    return std::make_unique<Write>(*this, std::string(name));
  }
  // What every archive's file system is: by default one whose pages are
  // written back at once, so that only the racily clean are not kept.
  FileSystemKind kind_of{true, 100'000'000, 0, 1};
  FileSystemKind kind(const std::string&) override { return kind_of; }
  std::int64_t now_ns() override { return now_; }

 private:
  class Read final : public CacheReadFile {
   public:
    explicit Read(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
      if (offset >= bytes_.size()) return 0;
      return bytes_.copy(into.data(), into.size(),
                         static_cast<std::size_t>(offset));
    }

   private:
    std::string bytes_;
  };
  class Write final : public CacheWriteFile {
   public:
    Write(MemoryCacheFiles& o, std::string name)
        : o_(o), name_(std::move(name)) {}
    void write(std::string_view bytes) override { bytes_.append(bytes); }
    std::uint64_t written() const override { return bytes_.size(); }
    void commit() override { o_.files[name_] = bytes_; }

   private:
    MemoryCacheFiles& o_;
    std::string name_, bytes_;
  };

  std::int64_t now_;
};

}  // namespace mapscan::testing
