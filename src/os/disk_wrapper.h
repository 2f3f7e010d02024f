// Wrappers that pass every operation of the door on to another object of
// its kind, so that a double (tests/support/faulty_disk.h) overrides only
// the calls it counts or fails. Each is used as what it wraps is: the
// threads' rule is the wrapped one's.
#pragma once

#include <memory>
#include <utility>

#include "os/disk.h"

namespace mapscan {

// Owns the wrapped file alone, so both go together. The target is private and has no accessor: an
// override reaches it through the base method, as in ArchiveFileWrapper::read(into), after
// counting or failing the call.
class ArchiveFileWrapper : public ArchiveFile {
 public:
  explicit ArchiveFileWrapper(std::unique_ptr<ArchiveFile> target)
      : target_(std::move(target)) {}
  std::size_t read(std::span<char> into) override {
    return target_->read(into);
  }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    return target_->read_at(offset, into);
  }
  FileIdentity identify() override { return target_->identify(); }
  // ArchiveFile has its own settled and cached, which answer false. Without these two forwards a
  // wrapped file would lose its real answers, with no compile error to show it.
  bool settled() override { return target_->settled(); }
  bool cached() override { return target_->cached(); }
  Extent extent(std::uint64_t from) override { return target_->extent(from); }
  void skip(std::uint64_t bytes) override { target_->skip(bytes); }
  void close() override { target_->close(); }

 private:
  std::unique_ptr<ArchiveFile> target_;
};

class MapListWrapper : public MapList {
 public:
  explicit MapListWrapper(std::unique_ptr<MapList> target)
      : target_(std::move(target)) {}
  std::uint64_t size() const override { return target_->size(); }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    return target_->read_at(offset, into);
  }
  void write_at(std::uint64_t offset, std::string_view bytes) override {
    target_->write_at(offset, bytes);
  }
  void cut(std::uint64_t size) override { target_->cut(size); }
  void close() override { target_->close(); }
  bool unchanged() override { return target_->unchanged(); }

 private:
  std::unique_ptr<MapList> target_;
};

// Passes on to target(): the directory given, or, overridden, one that
// changes (a disk's current directory).
class DirectoryWrapper : public Directory {
 public:
  // The null default is for a subclass that overrides target(). Without that override the first
  // call would dereference null.
  explicit DirectoryWrapper(std::shared_ptr<Directory> target = nullptr)
      : target_(std::move(target)) {}
  DirEntries list() override { return target().list(); }
  std::optional<DirStamp> stamp() override { return target().stamp(); }
  // The directory returned is the wrapped one's own, not a wrapper. A double that must also see
  // calls made in subdirectories has to override this and wrap the result; the same holds for the
  // files from open_archive.
  std::shared_ptr<Directory> open_directory(std::string_view name) override {
    return target().open_directory(name);
  }
  FileIdentity identify(std::string_view name) override {
    return target().identify(name);
  }
  std::unique_ptr<ArchiveFile> open_archive(std::string_view name) override {
    return target().open_archive(name);
  }
  std::optional<MapListAhead> read_map_list(std::string_view name,
                                            std::size_t most) override {
    return target().read_map_list(name, most);
  }

 protected:
  // Asked anew on every call, so an override may name a different directory each time.
  virtual Directory& target() { return *target_; }

 private:
  std::shared_ptr<Directory> target_;
};

// Borrows the disk and never deletes it: the target must outlive the wrapper.
class DiskWrapper : public Disk {
 public:
  explicit DiskWrapper(Disk& target) : target_(target) {}
  std::string current_directory() override {
    return target_.current_directory();
  }
  std::string path_of(std::string_view name) override {
    return target_.path_of(name);
  }
  std::size_t depth() const override { return target_.depth(); }
  void change_directory(std::string_view name) override {
    target_.change_directory(name);
  }
  std::string left() const override { return target_.left(); }
  DirStamp stamp() override { return target_.stamp(); }
  // Goes straight to the target's climb, where Disk's own version would call
  // change_directory("..") on this object. So an override of change_directory here does not see
  // climbs, nor the moves made by enter; a double that counts or fails those must override them
  // too.
  void climb(const DirStamp& listed) override { target_.climb(listed); }
  bool enter(std::string_view name) override { return target_.enter(name); }
  bool settle() override { return target_.settle(); }
  // Hands out the target's directory itself, so what is listed or opened through it bypasses this
  // wrapper unless here() is overridden, for instance with a DirectoryWrapper.
  Directory& here() override { return target_.here(); }
  std::optional<FileIdentity> examine(std::string_view name) override {
    return target_.examine(name);
  }
  bool may_read(std::string_view name) override {
    return target_.may_read(name);
  }
  std::unique_ptr<MapList> open_map_list(std::string_view name) override {
    return target_.open_map_list(name);
  }
  // A list taken this way does not pass through open_map_list above.
  std::unique_ptr<MapList> take_map_list(std::string_view name,
                                         MapListsAhead& ahead) override {
    return target_.take_map_list(name, ahead);
  }
  std::shared_ptr<Directory> share_current_directory() override {
    return target_.share_current_directory();
  }

 protected:
  Disk& target() { return target_; }
  const Disk& target() const { return target_; }

 private:
  Disk& target_;
};

}  // namespace mapscan
