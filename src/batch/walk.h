// The walk: every input name, found before any work starts so that the
// total is known.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// The names of the inputs, packed into one buffer: the walk's list is the
// one thing that grows with the archive.
class Inputs {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  struct Item {
    std::size_t path_at = 0;  // the name as it is opened
    std::uint32_t path_len = 0;
    std::size_t rel_at = 0;  // the path in its SOURCE: names the output, picks the shard
    std::uint32_t rel_len = 0;
    // The nearest earlier input with the same output name; followed back,
    // these links run through every earlier member of the clash group.
    std::uint32_t clash_of = NONE;
    int error = 0;                  // errno when the walk could not read this name
  };

  // `rel_offset` says where within `path` the relative path starts.
  void add(std::string_view path, std::size_t rel_offset, int error = 0);
  // A relative path that is not a part of the name.
  void add(std::string_view path, std::string_view rel, int error = 0);

  std::size_t size() const { return items_.size(); }
  const Item& item(std::size_t i) const { return items_[i]; }
  Item& item(std::size_t i) { return items_[i]; }
  std::string_view path(std::size_t i) const {
    return {arena_.data() + items_[i].path_at, items_[i].path_len};
  }
  // NUL-terminated, for the system calls.
  const char* c_path(std::size_t i) const { return arena_.data() + items_[i].path_at; }
  std::string_view rel(std::size_t i) const {
    return {arena_.data() + items_[i].rel_at, items_[i].rel_len};
  }

 private:
  std::size_t store(std::string_view s);

  std::string arena_;  // each name followed by a NUL byte
  std::vector<Item> items_;
};

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

struct WalkCounts {
  std::uint64_t links_skipped = 0;    // symbolic links not followed
  std::uint64_t special_skipped = 0;  // FIFOs, sockets, devices inside folders
  std::uint64_t in_output = 0;        // names inside the output folder
};

class Walker {
 public:
  Walker(Inputs& inputs, bool follow) : inputs_(inputs), follow_(follow) {}

  // The walk never enters `output_dir` (when it exists), and names inside
  // it are not taken. Set before any source is added.
  void set_output(const std::string& output_dir);

  // A SOURCE: a file (its name is its relative path) or a folder, walked
  // recursively, each folder's entries in byte order of their names.
  // Symbolic links named here are followed.
  void add_source(const std::string& source);

  // Collects the NUL-separated names of FILE ("-": standard input). Returns
  // false, with the reason in `error`, when FILE cannot be read.
  bool read_names(const std::string& file, std::string& error);
  // Adds the collected names, sorted and without repeats. Only files are
  // taken (folders, for instance, as `find` lists them, are not); a name
  // keeps its path, less leading '/', '.' and '..' parts, as its relative
  // path.
  void add_names();

  // The walk passes over this file (the report, which may lie in a SOURCE).
  void skip_file(const FileId& id) { skip_files_.push_back(id); }

  const WalkCounts& counts() const { return counts_; }

 private:
  void walk_folder(std::string& path, std::size_t rel_offset);
  // Whether the folder `dir` is the output folder or lies inside it.
  bool inside_output(const std::string& dir);
  // The same for a folder reached through a link, by device and inode: the
  // folder and each one above it, up to the root, against the output folder.
  bool leads_into_output(const std::string& dir) const;

  Inputs& inputs_;
  bool follow_;
  bool skipped(const struct stat& st) const;

  std::optional<FileId> avoid_;
  std::vector<FileId> skip_files_;
  std::string real_output_;  // the output folder's real path, when it exists
  std::string last_dir_;     // the last folder inside_output() answered for
  bool last_inside_ = false;
  WalkCounts counts_;
  std::vector<FileId> ancestors_;  // the folders being walked, for link loops
  std::vector<std::string> names_;  // from --files-from
};

// The name a relative input path gives its output: the extension of the
// last part, if it has one, replaced by ".wav"; with `keep_extension`,
// ".wav" added after it.
std::string output_name(std::string_view rel, bool keep_extension = false);

// Links every input to the nearest earlier input with the same output
// name. Whether the earlier one takes the name is the worker's to decide.
void mark_clashes(Inputs& inputs, bool keep_extension = false);

// The shard hash of a path in its SOURCE: 64-bit FNV-1a of its bytes.
std::uint64_t shard_hash(std::string_view rel);

// The indices of the inputs in shard K of N, in walk order.
std::vector<std::uint32_t> select_shard(const Inputs& inputs, std::uint64_t k, std::uint64_t n);

}  // namespace batch
