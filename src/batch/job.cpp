#include "batch/job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace batch {

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::CONVERTED: return "converted";
    case Outcome::EXISTS: return "exists";
    case Outcome::NOT_RECOGNISED: return "not recognised";
    case Outcome::REFUSED: return "refused";
    case Outcome::FAILED: return "failed";
    case Outcome::NAME_CLASH: return "name clash";
    case Outcome::RECOGNISED: return "recognised";
  }
  return "?";
}

bool is_failure(Outcome o) {
  return o == Outcome::REFUSED || o == Outcome::FAILED || o == Outcome::NAME_CLASH;
}

void Record::reset(std::uint32_t i) {
  index = i;
  outcome = Outcome::FAILED;
  status.reset();
  probed = false;
  info = sonvix_info{};
  output.clear();
  output_bytes.reset();
  messages.clear();
  notes.clear();
  reason.clear();
}

std::optional<double> Record::seconds() const {
  if (!probed || info.rate == 0 || info.kind == SONVIX_REFUSED) return std::nullopt;
  return static_cast<double>(info.frames) / info.rate;
}

bool Record::described() const { return probed && !(info.kind == SONVIX_RAW && info.status != 0); }

std::string Record::format() const {
  if (info.kind == SONVIX_RAW) return "raw";
  return std::string(info.format, strnlen(info.format, sizeof info.format));
}

bool Record::bytes_counted(bool inventory) const {
  return inventory ? probed : outcome == Outcome::CONVERTED;
}

namespace {

void append_to(void* context, const char* text, std::size_t size) {
  static_cast<std::string*>(context)->append(text, size);
}

std::string too_short(std::uint64_t bytes) {
  return "too short to be sound (" + std::to_string(bytes) + (bytes == 1 ? " byte)" : " bytes)");
}

// The last line of `text` with something in it, or "".
std::string_view last_line(std::string_view text) {
  while (!text.empty()) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const std::size_t nl = text.rfind('\n');
    const std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    // The -v report says what was recognised, not what went wrong.
    if (!line.empty() && line.substr(0, 10) != "File type ") return line;
    text = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl);
  }
  return {};
}

// What stands at the output name, if anything: a link, as what it points
// to when that is there (a link to a file is an output done elsewhere).
bool stat_output(const std::string& name, struct stat& st) {
  if (lstat(name.c_str(), &st) != 0) return false;
  struct stat target;
  if (S_ISLNK(st.st_mode) && stat(name.c_str(), &target) == 0) st = target;
  return true;
}

// What stands at the output name: a file counts as done; anything else
// (a folder another input's outputs go into, for one) is in the way.
void found_at_output(const struct stat& st, Record& r) {
  r.status = SONVIX_STATUS_EXISTS;
  if (S_ISREG(st.st_mode)) {
    r.outcome = Outcome::EXISTS;
    r.output_bytes = static_cast<std::uint64_t>(st.st_size);
    return;
  }
  r.outcome = Outcome::FAILED;
  r.reason = S_ISDIR(st.st_mode) ? "a folder stands at the output name"
                                 : "something other than a file stands at the output name";
}

// What a status says about a conversion that did not happen, from the
// library's texts.
std::string reason_from_texts(const std::string& out, const std::string& err, const char* path) {
  std::string_view line = last_line(err);
  if (line.empty()) line = last_line(out);
  // The library names itself and the file; the batch's line names the file.
  for (const std::string_view prefix : {std::string_view("sonvix: "), std::string_view(path)}) {
    if (line.substr(0, prefix.size()) == prefix) line.remove_prefix(prefix.size());
    if (line.substr(0, 2) == ": ") line.remove_prefix(2);
  }
  if (line.substr(0, 6) == "Usage:") return {};
  return std::string(line);
}

// Notes on what is odd about a file, from what the readers found.
void add_notes(const sonvix_info& info, std::vector<std::string>& notes) {
  if (info.kind != SONVIX_RECOGNISED) return;
  const bool declared = info.declared_bytes != UINT64_MAX;
  if (declared && info.data_bytes > info.declared_bytes) {
    notes.push_back(std::to_string(info.data_bytes - info.declared_bytes) +
                    " bytes after the sound data are converted as samples");
  } else if (info.notes & SONVIX_NOTE_TRAILING_BYTES) {
    notes.push_back("bytes after the sound data are converted as samples");
  }
  if (declared && info.declared_bytes > info.data_bytes) {
    notes.push_back("the header gives " + std::to_string(info.declared_bytes) +
                    " bytes of sound data; the file holds " + std::to_string(info.data_bytes));
  } else if (info.notes & SONVIX_NOTE_DATA_PAST_END) {
    notes.push_back("the header gives more sound data than the file holds");
  }
  if (info.notes & SONVIX_NOTE_HEADER_COMPLAINT) {
    notes.push_back("a reader complained about the header (see the messages)");
  }
}

}  // namespace

Worker::Worker(const Settings& settings, const Inputs& inputs) : settings_(settings), inputs_(inputs) {
  if (!settings.output_dir.empty()) {
    prefix_ = settings.output_dir;
    if (prefix_.back() != '/') prefix_.push_back('/');
  }
}

void Worker::take_texts(Record& r) {
  r.messages = out_text_;
  // The program's usage text, which the library gives for a file too short
  // or one that cannot be rewound, says nothing about the file.
  if (err_text_.compare(0, 7, "Usage: ") != 0) r.messages += err_text_;
}

void Worker::probe(const char* path, Record& r) {
  out_text_.clear();
  err_text_.clear();
  // The status returned is the one the library stores in r.info.status.
  sonvix_probe(path, &settings_.convert, &r.info, {append_to, &out_text_}, {append_to, &err_text_});
  r.probed = true;
  take_texts(r);
}

bool Worker::would_convert(const sonvix_info& info) const {
  return info.status == SONVIX_OK && (info.kind != SONVIX_RAW || settings_.raw);
}

std::uint32_t Worker::name_taker(std::uint32_t index) {
  // The group's earlier members, first in walk order first. Clashes are
  // rare and a probe reads one header, so probing them again here costs
  // little, and every shard works out the same answer.
  std::vector<std::uint32_t> earlier;
  for (std::uint32_t i = inputs_.item(index).clash_of; i != Inputs::NONE; i = inputs_.item(i).clash_of) {
    earlier.push_back(i);
  }
  for (auto i = earlier.rbegin(); i != earlier.rend(); ++i) {
    sonvix_info info{};
    sonvix_probe(inputs_.c_path(*i), &settings_.convert, &info, {nullptr, nullptr}, {nullptr, nullptr});
    if (would_convert(info)) return *i;
  }
  return Inputs::NONE;
}

void Worker::fail_from_status(int status, const char* path, Record& r) {
  r.status = status;
  const bool recognised = r.probed && r.info.kind != SONVIX_RAW;
  r.outcome = status == SONVIX_STATUS_INPUT && recognised ? Outcome::REFUSED : Outcome::FAILED;
  switch (status) {
    case SONVIX_STATUS_SHORT: {
      // The program prints its usage text for this; the file size says more.
      // The probe has it (0 for what is not a regular file, as stat says).
      r.reason = too_short(r.info.file_bytes);
      if (!settings_.raw || settings_.inventory) r.outcome = Outcome::NOT_RECOGNISED;
      return;
    }
    case SONVIX_STATUS_REWIND:
      r.reason = "cannot be read from the start again (not a regular file)";
      return;
    default:
      break;
  }
  if (status == SONVIX_STATUS_INPUT && !recognised) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      r.reason = std::string("cannot be opened: ") + std::strerror(errno);
      // Nothing was read, not even the size.
      r.probed = false;
      return;
    }
    close(fd);
  }
  r.reason = reason_from_texts(out_text_, err_text_, path);
  if (r.outcome == Outcome::REFUSED && r.info.format[0] != '\0') {
    r.reason = r.format() + (r.reason.empty() ? "" : ": " + r.reason);
  }
  if (r.reason.empty()) r.reason = sonvix_status_text(status);
}

bool Worker::make_parent(const std::string& output, std::string& reason) {
  const std::size_t slash = output.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = output.substr(0, slash);
  if (dir == made_) return true;
  // mkdir -p: each missing folder from the top one that exists down.
  std::size_t at = dir.size();
  const auto failed = [&](int err) {
    reason = "cannot create folder " + dir.substr(0, at) + ": " + std::strerror(err);
    return false;
  };
  while (mkdir(dir.substr(0, at).c_str(), 0777) != 0) {
    const int err = errno;
    if (err == EEXIST) break;
    const std::size_t up = err == ENOENT ? dir.rfind('/', at - 1) : std::string::npos;
    if (up == std::string::npos || up == 0) return failed(err);
    at = up;
  }
  while (at < dir.size()) {
    at = dir.find('/', at + 1);
    if (at == std::string::npos) at = dir.size();
    if (mkdir(dir.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) return failed(errno);
  }
  made_ = dir;
  return true;
}

void Worker::convert(const char* path, Record& r) {
  out_text_.clear();
  err_text_.clear();
  sonvix_result result{};
  const int status = sonvix_convert(path, r.output.c_str(), &settings_.convert,
                                    {append_to, &out_text_}, {append_to, &err_text_}, &result);
  r.info = result.info;
  r.probed = true;
  take_texts(r);
  if (result.output_created) r.output_bytes = result.output_bytes;
  switch (status) {
    case SONVIX_OK:
      r.outcome = Outcome::CONVERTED;
      r.status = status;
      return;
    case SONVIX_STATUS_EXISTS: {
      // Made by someone else since the check: a file is done all the same.
      r.outcome = Outcome::EXISTS;
      r.status = status;
      struct stat st;
      if (stat_output(r.output, st)) found_at_output(st, r);
      return;
    }
    default:
      fail_from_status(status, path, r);
  }
}

void Worker::run(std::uint32_t index, Record& r) {
  r.reset(index);
  const Inputs::Item& item = inputs_.item(index);
  const char* path = inputs_.c_path(index);
  if (!prefix_.empty() && item.error == 0) r.output = prefix_ + output_name(inputs_.rel(index));
  if (item.error != 0) {
    r.outcome = Outcome::FAILED;
    r.reason = item.error == ELOOP ? "symbolic link loop: not entered"
                                   : std::string("cannot be read: ") + std::strerror(item.error);
    return;
  }

  probe(path, r);
  const int predicted = r.info.status;
  // An input yields its output name only to an earlier one that would be
  // converted: a text file beside a sound of the same name takes nothing.
  const std::uint32_t taker = item.clash_of == Inputs::NONE ? Inputs::NONE : name_taker(index);
  if (taker != Inputs::NONE && !settings_.inventory) {
    r.outcome = Outcome::NAME_CLASH;
    r.reason.assign(inputs_.path(taker));
    r.reason = "name clash: " + r.reason + " takes " + r.output;
    return;
  }
  add_notes(r.info, r.notes);
  if (taker != Inputs::NONE) {
    r.notes.push_back("name clash: its output name is that of " + std::string(inputs_.path(taker)) +
                      ", which goes first");
  }
  if (predicted != SONVIX_OK) {
    fail_from_status(predicted, path, r);
    return;
  }
  if (r.info.kind == SONVIX_RAW && (!settings_.raw || settings_.inventory)) {
    r.outcome = Outcome::NOT_RECOGNISED;
    r.reason = "no reader recognised it";
    return;
  }
  if (settings_.inventory) {
    r.outcome = Outcome::RECOGNISED;
    return;
  }

  struct stat out_st;
  if (stat_output(r.output, out_st)) {
    struct stat in_st;
    if (stat(path, &in_st) == 0 && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
      r.outcome = Outcome::FAILED;
      r.reason = "the output would be the input itself";
      return;
    }
    found_at_output(out_st, r);
    return;
  }
  if (!make_parent(r.output, r.reason)) {
    r.outcome = Outcome::FAILED;
    r.status = SONVIX_STATUS_OUTPUT;
    return;
  }
  // The notes stay the probe's: the conversion reads the header the same
  // way and describes the input as the probe did.
  convert(path, r);
}

}  // namespace batch
