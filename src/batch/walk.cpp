/*
 * Collects the input files, from source folders or from a list of names, and works out which would
 * write the same output. set_output has to come before add_source and add_names, which test
 * against the output folder as they go; read_names only gathers names, and add_names turns them
 * into inputs. What cannot be read becomes an input with an error number instead of vanishing.
 * Folder entries and listed names are sorted, so an unchanged tree gives the same order each time,
 * and mark_clashes and select_shard refer to inputs by their place in it.
 */
#include "batch/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace batch {

// Gives an offset and not a pointer, since the arena may move when it grows. The NUL lets C calls
// use a stored name directly.
std::size_t Inputs::store(std::string_view s) {
  const std::size_t at = arena_.size();
  arena_.append(s);
  arena_.push_back('\0');
  return at;
}

void Inputs::add(std::string_view path, std::size_t rel_offset, int error) {
  Item item;
  item.path_at = store(path);
  item.path_len = static_cast<std::uint32_t>(path.size());
  // The relative name is the tail of the path and shares its characters: "/data/in/a/b.au" with
  // offset 9 gives "a/b.au". An offset beyond the path's end would make the length wrap.
  item.rel_at = item.path_at + rel_offset;
  item.rel_len = static_cast<std::uint32_t>(path.size() - rel_offset);
  item.error = error;
  items_.push_back(item);
}

void Inputs::add(std::string_view path, std::string_view rel, int error) {
  Item item;
  item.path_at = store(path);
  item.path_len = static_cast<std::uint32_t>(path.size());
  // This relative name need not be a tail of the path ("a/./b.au" gives "a/b.au"), so it is stored
  // separately.
  item.rel_at = store(rel);
  item.rel_len = static_cast<std::uint32_t>(rel.size());
  item.error = error;
  items_.push_back(item);
}

namespace {

// The last part of a name, trailing slashes ignored.
std::string_view base_name(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The folder part of a file name, "." when there is none.
std::string dir_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/a.au" the part before the slash is empty, but the folder is the root.
  if (slash == 0) return "/";
  return std::string(name.substr(0, slash));
}

// The path without empty, "." and ".." parts: what stays of it below the
// output folder.
std::string clean_relative(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    // A ".." is dropped, not resolved: "a/../b.au" becomes "a/b.au" and "../b.au" becomes "b.au".
    // No result can climb out of the output folder, but different names can end up alike;
    // mark_clashes finds those.
    if (part.empty() || part == "." || part == "..") continue;
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

// FNV-1a, 64 bits: the shard hash of a relative path.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and
    // machines could disagree about a file's shard.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string real_path(const std::string& name) {
  char* p = realpath(name.c_str(), nullptr);
  if (!p) return {};
  std::string s(p);
  std::free(p);
  return s;
}

}  // namespace

// An output folder that does not exist yet leaves both members as they were, so it must be there
// by now for the walk to keep out of it.
void Walker::set_output(const std::string& output_dir) {
  struct stat st;
  if (!output_dir.empty() && stat(output_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    avoid_ = FileId{st.st_dev, st.st_ino};
    real_output_ = real_path(output_dir);
  }
}

bool Walker::inside_output(const std::string& dir) {
  if (real_output_.empty()) return false;
  // One answer is remembered, which pays off because sorted names from one folder tend to follow
  // each other.
  if (dir == last_dir_) return last_inside_;
  const std::string real = real_path(dir);
  last_dir_ = dir;
  // The character after the common start must be a slash, or "/out2" would count as inside "/out".
  // The root already ends in one, and everything lies below it.
  last_inside_ = !real.empty() &&
                 (real == real_output_ || (real.size() > real_output_.size() &&
                                           real.compare(0, real_output_.size(), real_output_) == 0 &&
                                           (real_output_ == "/" || real[real_output_.size()] == '/')));
  return last_inside_;
}

bool Walker::leads_into_output(const std::string& dir) const {
  if (!avoid_) return false;
  // Climbs from the folder through ".." and compares device and inode at each level, so the names
  // on the way do not matter. O_PATH asks for no read permission on the folders.
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool inside = false;
  while (fd >= 0) {
    struct stat st, up_st;
    if (fstat(fd, &st) != 0) break;
    if (*avoid_ == FileId{st.st_dev, st.st_ino}) {
      inside = true;
      break;
    }
    const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = up;
    // The root is its own parent.
    if (fd < 0 || fstat(fd, &up_st) != 0 || (up_st.st_dev == st.st_dev && up_st.st_ino == st.st_ino)) break;
  }
  // Leaving the loop at a match, at the root or on a failed fstat can leave a descriptor open.
  if (fd >= 0) close(fd);
  return inside;
}

bool Walker::skipped(const struct stat& st) const {
  const FileId id{st.st_dev, st.st_ino};
  return std::find(skip_files_.begin(), skip_files_.end(), id) != skip_files_.end();
}

void Walker::add_source(const std::string& source) {
  struct stat st;
  // stat goes through links, so a link named as a source is taken even without --follow.
  if (stat(source.c_str(), &st) != 0) {
    inputs_.add(source, base_name(source), errno);
    return;
  }
  if (skipped(st)) return;
  if (!S_ISDIR(st.st_mode)) {
    if (inside_output(dir_name(source))) {
      ++counts_.in_output;
      return;
    }
    inputs_.add(source, base_name(source));
    return;
  }
  if ((avoid_ && *avoid_ == FileId{st.st_dev, st.st_ino}) || inside_output(source)) {
    ++counts_.in_output;
    return;
  }
  std::string path = source;
  // "in" and "in/" both give offset 3, so "in/a.au" has the relative name "a.au" either way.
  std::size_t rel_offset = path.size();
  if (path.back() != '/') ++rel_offset;  // the slash walk_folder puts in
  // The source is its own first ancestor, so a link back to it is caught as a loop.
  ancestors_.assign(1, FileId{st.st_dev, st.st_ino});
  walk_folder(path, rel_offset);
}

// `path` is one buffer shared by the whole recursion: entries are appended to it, and it has its
// old length again on return.
void Walker::walk_folder(std::string& path, std::size_t rel_offset) {
  DIR* d = opendir(path.c_str());
  if (!d) {
    // For a source without a trailing slash the offset lies one past the end, as no slash was
    // added yet; min() then gives an empty relative name.
    inputs_.add(path, std::min(rel_offset, path.size()), errno);
    return;
  }
  struct Entry {
    std::string name;
    unsigned char type;
    ino_t ino;
  };
  std::vector<Entry> entries;
  // readdir returns null both at the end and on an error, and errno alone tells them apart. It is
  // saved before closedir can change it.
  errno = 0;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    entries.push_back({e->d_name, e->d_type, e->d_ino});
  }
  const int read_error = errno;
  closedir(d);  // before going deeper, so that depth costs no descriptors
  // A folder read in part adds just its error, none of the entries already seen.
  if (read_error != 0) {
    inputs_.add(path, std::min(rel_offset, path.size()), read_error);
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });

  const std::size_t base = path.size();
  for (const Entry& e : entries) {
    path.resize(base);
    if (path.back() != '/') path.push_back('/');
    path.append(e.name);
    unsigned char type = e.type;
    struct stat st;
    bool have_stat = false;
    // Plain files and links not followed need no stat here, which saves a call for each. Folders
    // need one for their device and inode.
    if (type == DT_UNKNOWN || type == DT_DIR || (type == DT_LNK && follow_)) {
      // Some file systems give no type (DT_UNKNOWN): a link among those
      // entries is followed as --follow says, as a DT_LNK entry is.
      const bool through_links = type == DT_LNK || (type == DT_UNKNOWN && follow_);
      const int r = through_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
      if (r != 0) {
        inputs_.add(path, rel_offset, errno);
        continue;
      }
      have_stat = true;
      if (skipped(st)) continue;
      // From here on DT_UNKNOWN means something other than a file, folder or link, and is counted
      // as special at the end.
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      // A file of the report's inode number is looked at closely; the
      // others cost no stat.
      if (!have_stat &&
          std::any_of(skip_files_.begin(), skip_files_.end(), [&](const FileId& f) { return f.ino == e.ino; }) &&
          lstat(path.c_str(), &st) == 0 && skipped(st)) {
        continue;
      }
      inputs_.add(path, rel_offset);
    } else if (type == DT_DIR && have_stat) {
      const FileId id{st.st_dev, st.st_ino};
      if (avoid_ && *avoid_ == id) continue;
      // Through a link the walk could reach a folder inside the output
      // folder, whose outputs would be taken as inputs.
      if (e.type != DT_DIR && leads_into_output(path)) {
        ++counts_.in_output;
        continue;
      }
      // Only the folders on the way down to here are compared. A link to one of them would never
      // end, while a folder reached by two separate ways is walked twice.
      if (std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end()) {
        inputs_.add(path, rel_offset, ELOOP);
        continue;
      }
      ancestors_.push_back(id);
      walk_folder(path, rel_offset);
      ancestors_.pop_back();
    } else if (type == DT_LNK) {
      ++counts_.links_skipped;
    } else {
      ++counts_.special_skipped;
    }
  }
  path.resize(base);
}

bool Walker::read_names(const std::string& file, std::string& error) {
  std::FILE* f = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (!f) {
    error = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  std::string name;
  char buf[65536];
  std::size_t n;
  // `name` lives outside the loop, so a name may run across two buffers. Empty names are passed
  // over.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] != '\0') {
        name.push_back(buf[i]);
      } else if (!name.empty()) {
        names_.push_back(std::move(name));
        name.clear();
      }
    }
  }
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may set errno itself.
  const int err = errno;
  if (f != stdin) std::fclose(f);
  if (failed) {
    error = "error reading " + file + ": " + std::strerror(err);
    return false;
  }
  // The last name may lack its closing NUL.
  if (!name.empty()) names_.push_back(std::move(name));
  return true;
}

void Walker::add_names() {
  std::sort(names_.begin(), names_.end());
  // Drops names that are spelled the same; "a.au" and "./a.au" both stay.
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  for (const std::string& name : names_) {
    struct stat st;
    const int r = follow_ ? stat(name.c_str(), &st) : lstat(name.c_str(), &st);
    const std::string rel = clean_relative(name);
    if (r != 0) {
      inputs_.add(name, rel, errno);
      continue;
    }
    // Folders in the list are passed over without a count and are not walked.
    if (S_ISDIR(st.st_mode) || skipped(st)) continue;
    if (S_ISLNK(st.st_mode)) {
      ++counts_.links_skipped;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      ++counts_.special_skipped;
      continue;
    }
    if (inside_output(dir_name(name))) {
      ++counts_.in_output;
      continue;
    }
    inputs_.add(name, rel);
  }
  names_.clear();
  // clear() alone would keep the memory of the list for the rest of the run.
  names_.shrink_to_fit();
}

std::string output_name(std::string_view rel, bool keep_extension) {
  if (keep_extension) return std::string(rel) + ".wav";
  const std::size_t slash = rel.rfind('/');
  // The dot must lie in the last part of the name: "v1.2/take" becomes "v1.2/take.wav", and
  // "a.b.au" becomes "a.b.wav".
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = rel.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const std::size_t end = dot != std::string_view::npos && dot > base ? dot : rel.size();
  std::string out(rel.substr(0, end));
  out += ".wav";
  return out;
}

void mark_clashes(Inputs& inputs, bool keep_extension) {
  // Sorting hashes of the output names finds the equal names without
  // keeping a second copy of every name.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
  keys.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // An input with an error is left out, so it can neither clash nor be clashed with.
    if (inputs.item(i).error != 0) continue;
    keys.emplace_back(fnv1a64(output_name(inputs.rel(i), keep_extension)), static_cast<std::uint32_t>(i));
  }
  std::sort(keys.begin(), keys.end());
  for (std::size_t at = 0; at < keys.size();) {
    std::size_t end = at + 1;
    while (end < keys.size() && keys[end].first == keys[at].first) ++end;
    // Within one hash, in walk order: each input links to the nearest one
    // before it whose output name is truly the same.
    for (std::size_t i = at + 1; i < end; ++i) {
      const std::string name = output_name(inputs.rel(keys[i].second), keep_extension);
      // Tests before it counts down, so j goes from i - 1 to `at` without wrapping below 0. If
      // inputs 0, 1 and 2 share an output name, 1 links to 0 and 2 to 1.
      for (std::size_t j = i; j-- > at;) {
        if (output_name(inputs.rel(keys[j].second), keep_extension) == name) {
          inputs.item(keys[i].second).clash_of = keys[j].second;
          break;
        }
      }
    }
    at = end;
  }
}

std::uint64_t shard_hash(std::string_view rel) { return fnv1a64(rel); }

std::vector<std::uint32_t> select_shard(const Inputs& inputs, std::uint64_t k, std::uint64_t n) {
  std::vector<std::uint32_t> chosen;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // A file's shard depends on its relative path and n alone, so adding other files moves none. n
    // must not be 0, and a k of n or more selects nothing.
    if (fnv1a64(inputs.rel(i)) % n == k) chosen.push_back(static_cast<std::uint32_t>(i));
  }
  return chosen;
}

}  // namespace batch
