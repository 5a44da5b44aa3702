/*
 * Takes one input at a time through the sound library and leaves in a Record what became of it.
 * Worker::run first calls take, which probes the file, settles name clashes, refusals and
 * inventory mode from the probe's answer, and only then makes the output folder and converts.
 * Identification and digests come afterwards, since they read the outcome and the info that take
 * filled in. The worker keeps its text and sample buffers, its open folder, its libmagic handle
 * and its hasher from one input to the next, while the record is reset for each.
 */
#include "batch/job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "batch/existing.h"

namespace batch {

// The summarizer finds the outcome of a report's record by comparing with these words, so changing
// one makes reports already written unreadable to it.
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

bool is_failure(Outcome o) { return o == Outcome::FAILED || o == Outcome::NAME_CLASH; }

// Puts back each field, since a record used again would otherwise carry the last input's values
// into this one.
void Record::reset(std::uint32_t i) {
  index = i;
  // FAILED is the start value, so a path that sets no outcome counts as a failure and not as a
  // success.
  outcome = Outcome::FAILED;
  status.reset();
  probed = false;
  info = sonvix_info{};
  output.clear();
  output_bytes.reset();
  clipped.reset();
  measures.reset();
  written = 0;
  messages.clear();
  notes.clear();
  reason.clear();
  texts.clear();
  named_like_sound = false;
  disk_full = false;
  identity.clear();
  fixity.clear();
  output_rel.clear();
}

std::optional<double> Record::seconds() const {
  // A rate of 0 would divide by zero. Otherwise 88200 frames at a rate of 44100 give 2.0 seconds.
  if (!probed || info.rate == 0 || info.kind == SONVIX_REFUSED) return std::nullopt;
  return static_cast<double>(info.frames) / info.rate;
}

// Raw data count as described only when the probe ended with status 0; a recognised or refused
// file counts whenever it was probed.
bool Record::described() const { return probed && !(info.kind == SONVIX_RAW && info.status != 0); }

std::string Record::format() const {
  if (info.kind == SONVIX_RAW) return "raw";
  // The name sits in a fixed array; strnlen stops at its end even when no terminator is there.
  return std::string(info.format, strnlen(info.format, sizeof info.format));
}

bool Record::bytes_counted(bool inventory) const {
  // In a conversion run an input whose output already exists was probed but not converted, so its
  // bytes are not counted.
  return inventory ? probed : outcome == Outcome::CONVERTED;
}

bool sound_extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  // A dot at the start marks a hidden file, not an extension: ".wav" has none, while "a/b.WAV"
  // gives "wav". A name ending in a dot gives an empty extension, which matches nothing in the
  // list.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(base.substr(dot + 1));
  // Folds only ASCII letters, so the answer does not change with the locale.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static const char* const kSound[] = {"au",  "snd", "aif", "aiff", "aifc", "afc", "8svx", "svx", "iff",
                                       "wav", "wave", "voc", "mod", "nst",  "sndt", "sndr", "scrs"};
  for (const char* e : kSound) {
    if (ext == e) return true;
  }
  return false;
}

void add_notes(const sonvix_info& info, std::vector<std::string>& notes) {
  if (info.kind != SONVIX_RECOGNISED) return;
  // UINT64_MAX stands for a header that declares no size; comparing with it as a number would
  // report every such file as short.
  const bool declared = info.declared_bytes != UINT64_MAX;
  // With 1000 bytes declared and 1010 taken as data, the note says 10 bytes. The library's flag
  // alone gives the note without a count.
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
  // The samples the output holds are narrower than the stored ones; ADPCM
  // is coded from 16-bit samples.
  const unsigned out_bits = info.output.format_tag == 2 ? 16u : info.output.bits;
  // Speaks of the output's samples, so it needs a probe that predicts success and a known output
  // width: 24-bit samples coded as ADPCM give "from 24 to 16 bits".
  if (info.status == SONVIX_OK && (info.notes & SONVIX_NOTE_PRECISION_REDUCED) && out_bits != 0) {
    notes.push_back("precision reduced from " + std::to_string(info.bits) + " to " + std::to_string(out_bits) +
                    " bits");
  }
}

namespace {

// The library's text callback: the context must be a std::string that outlives the call. Texts may
// come in pieces and are joined here.
void append_to(void* context, const char* text, std::size_t size) {
  static_cast<std::string*>(context)->append(text, size);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // An empty search text is found at every position, so the loop would not end. probe passes an
  // empty name and relies on this to leave its texts alone.
  if (from.empty() || from == to) return;
  // The search goes on after the inserted text, so a replacement that holds the searched text,
  // such as "a" by "a/a", is not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

Worker::Worker(const Settings& settings, const Inputs& inputs, const OutputTree& tree, bool magic)
    : settings_(settings), inputs_(inputs), tree_(tree), identifier_(magic) {
  // "out" and "out/" both become "out/". Without an output folder the prefix stays empty, and take
  // leaves the record's output empty by that.
  if (!settings.output_dir.empty()) {
    prefix_ = settings.output_dir;
    if (prefix_.back() != '/') prefix_.push_back('/');
  }
}

// Needs r.output set beforehand. Standard output's text goes first whatever the order in which the
// library wrote the two.
void Worker::take_texts(Record& r, const std::string& passed_name) {
  // The library names the output as it was handed over; the record names it
  // as the user knows it.
  replace_all(out_text_, passed_name, r.output);
  replace_all(err_text_, passed_name, r.output);
  r.messages = out_text_ + err_text_;
}

void Worker::probe(const char* path, Record& r) {
  out_text_.clear();
  err_text_.clear();
  // The status returned is the one the library stores in r.info.status.
  const auto keep = [](void* context, const sonvix_text* t) {
    // Built from pointer and size, so a text with zero bytes inside is kept whole.
    static_cast<std::vector<FileText>*>(context)->push_back({t->key, std::string(t->bytes, t->size)});
  };
  sonvix_probe_text(path, &settings_.convert, &r.info, {keep, &r.texts}, {append_to, &out_text_},
                    {append_to, &err_text_});
  // Set even when the probe failed; refused takes it back for an input that could not be opened.
  r.probed = true;
  take_texts(r, {});
}

bool Worker::would_convert(const sonvix_info& info) const {
  // Raw data can be probed with status OK without being wanted: they are converted only when the
  // settings ask for raw.
  return info.status == SONVIX_OK && (info.kind != SONVIX_RAW || settings_.raw);
}

std::uint32_t Worker::name_taker(std::uint32_t index) {
  // The group's earlier members, first in walk order first. Clashes are
  // rare and a probe reads one header, so probing them again here costs
  // little, and every shard works out the same answer.
  std::vector<std::uint32_t> earlier;
  // The links lead from a later input to an earlier one, so the list comes out backwards. From
  // input 9 with the chain 5, 2 it is {5, 2}, and the loop below probes 2 before 5.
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

// Turns a library status that is not OK into outcome and reason. r.info must be filled already,
// since r.format() reads it for the prefix added at the end.
void Worker::refused(const sonvix_info& info, int status, Record& r) {
  r.status = status;
  r.reason = info.reason;
  if (r.reason.empty()) r.reason = sonvix_status_text(status);
  switch (info.refusal) {
    case SONVIX_REFUSAL_NOT_SOUND:
      // When the settings ask for raw data, a file that is not sound should still have been
      // converted, so not managing it is a failure; in an inventory it is only an answer.
      r.outcome = settings_.raw && !settings_.inventory ? Outcome::FAILED : Outcome::NOT_RECOGNISED;
      return;
    case SONVIX_REFUSAL_CANNOT_OPEN:
      r.outcome = Outcome::FAILED;
      // Nothing was read, not even the size.
      if (status == SONVIX_STATUS_INPUT) r.probed = false;
      return;
    case SONVIX_REFUSAL_FOREIGN:
    case SONVIX_REFUSAL_UNSUPPORTED:
      r.outcome = Outcome::REFUSED;
      break;
    default:
      // A header that cannot be made sense of is a damaged file; no memory
      // is a failure of this run.
      r.outcome = Outcome::FAILED;
      break;
  }
  // Reached by the cases that break, where a format may be known; the reason then reads like "wav:
  // ..." with the library's text after the colon.
  if (info.kind != SONVIX_RAW && info.format[0] != '\0') r.reason = r.format() + ": " + r.reason;
}

// Starts from FAILED and turns to EXISTS only at the last line, when the file standing there
// agrees with what r.info says the output should be. Each early return leaves a failure with its
// own reason.
void Worker::check_existing(int folder, const std::string& base, const char* input, Record& r) {
  r.status = SONVIX_STATUS_EXISTS;
  r.outcome = Outcome::FAILED;
  struct stat st;
  // Looks at the name itself and does not follow a link, so a link that leads nowhere is seen and
  // not taken for a free name.
  if (fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    r.reason = std::string("cannot look at the output name: ") + std::strerror(errno);
    return;
  }
  // A link to a file is an output kept elsewhere, taken as that file; a
  // link to nothing is in the way.
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    // When the link leads nowhere, st still describes the link, and the test for a regular file
    // below turns it away.
    if (fstatat(folder, base.c_str(), &target, 0) == 0) st = target;
  }
  if (!S_ISREG(st.st_mode)) {
    r.reason = S_ISDIR(st.st_mode) ? "a folder stands at the output name"
                                   : "something other than a file stands at the output name";
    return;
  }
  // Device and inode together name a file, so the input is recognised through a hard link or a
  // symbolic link too, whatever the two paths look like.
  if (struct stat in; stat(input, &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
    r.reason = "the output would be the input itself";
    return;
  }
  const int fd = openat(folder, base.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Asks the open file again, so that the size handed to read_wave_facts is that of the file being
  // read, even if the name was given to another since the first look.
  if (fd < 0 || fstat(fd, &st) != 0) {
    r.reason = std::string("cannot read what stands at the output name: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  const WaveFacts found = read_wave_facts(fd, static_cast<std::uint64_t>(st.st_size));
  close(fd);
  // Only the size is recorded here; r.written is left alone, because the bytes that stand there
  // are not this call's work.
  r.output_bytes = static_cast<std::uint64_t>(st.st_size);
  r.reason = compare_output(found, r.info, settings_.convert.preserve != 0);
  if (r.reason.empty()) r.outcome = Outcome::EXISTS;
}

void Worker::convert(const char* path, const std::string& name, Record& r) {
  out_text_.clear();
  err_text_.clear();
  sonvix_result result{};
  sonvix_measures measures{};
  sonvix_options options = settings_.convert;
  // The pointer goes into a copy of the options: the settings are held by const reference and must
  // not point at this call's local variable.
  options.measures = &measures;
  const int status = sonvix_convert(path, name.c_str(), &options, {append_to, &out_text_},
                                    {append_to, &err_text_}, &result);
  r.info = result.info;
  r.probed = true;
  take_texts(r, name);
  // Comes before the status is looked at, so a file that was begun and then stopped early still
  // counts in the bytes written.
  if (result.output_created) {
    r.output_bytes = result.output_bytes;
    r.written = result.output_bytes;
  }
  switch (status) {
    case SONVIX_OK:
      r.outcome = Outcome::CONVERTED;
      r.status = status;
      r.clipped = result.clipped_samples;
      r.measures = measures;
      return;
    // These three concern the output, and their reason comes from the result; other statuses are
    // about the input and go to refused.
    case SONVIX_STATUS_EXISTS:
    case SONVIX_STATUS_INCOMPLETE:
    case SONVIX_STATUS_OUTPUT: {
      r.outcome = Outcome::FAILED;
      r.status = status;
      const int err = result.output_errno;
      // errno tells a full disk or quota from other write errors, and only when the status blames
      // the output.
      r.disk_full = status == SONVIX_STATUS_OUTPUT && (err == ENOSPC || err == EDQUOT);
      r.reason = result.output_reason[0] ? result.output_reason : sonvix_status_text(status);
      return;
    }
    default:
      refused(result.info, status, r);
  }
}

void Worker::identify(const char* path, Record& r) {
  const std::string format = r.described() ? r.format() : std::string();
  // The file is opened again only for "aiff". A file not described has an empty format name, which
  // is in no row, and raw data have no row either, so both go on to libmagic.
  if (const FormatIds* ours = our_format(format, format == "aiff" && is_aifc(path))) {
    r.identity.mime = ours->mime;
    if (ours->pronom) r.identity.pronom = ours->pronom;
    return;
  }
  identifier_.describe(path, r.identity.mime, r.identity.magic);
}

void Worker::take_digests(const char* path, Record& r) {
  // Made at the first digest and kept, so a run without checksums makes none.
  if (!hasher_) hasher_ = std::make_unique<Hasher>();
  int err = 0;
  if (const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
    r.fixity.input_sha256 = hasher_->sha256(fd, err);
    close(fd);
  } else {
    err = errno;
  }
  // An input that could not be opened has its reason in the record already and gets no second
  // complaint here.
  if (r.fixity.input_sha256.empty() && r.probed) {
    r.notes.push_back(std::string("no input checksum: ") + std::strerror(err));
  }
  if (r.outcome != Outcome::CONVERTED && r.outcome != Outcome::EXISTS) return;
  // What stands at the output name now, a file this run wrote or one an
  // earlier run did, so that a resumed run lists every output.
  const std::size_t slash = r.output_rel.rfind('/');
  const std::string folder_rel = slash == std::string::npos ? std::string() : r.output_rel.substr(0, slash);
  const std::string base = slash == std::string::npos ? r.output_rel : r.output_rel.substr(slash + 1);
  std::size_t at = 0;
  bool link = false;
  // The false asks for no folder to be created: here the output is only read back.
  const int folder = folder_.open(tree_, folder_rel, false, err, at, link);
  const int fd = folder < 0 ? -1 : openat(folder, base.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || !hasher_->output(fd, r.fixity.output_sha256, r.fixity.data_md5, err)) {
    // When the folder opened but the file did not, the cause is in errno; in the other two cases
    // err was handed to the call that failed.
    if (fd < 0 && folder >= 0) err = errno;
    // Both digests go when one of them failed, so a record does not give half a result.
    r.fixity.output_sha256.clear();
    r.fixity.data_md5.clear();
    r.notes.push_back(std::string("no output checksum: ") + std::strerror(err));
  }
  if (fd >= 0) close(fd);
}

void Worker::keep_time(int folder, const std::string& base, const struct stat& input, Record& r) {
  // The access time is this run's, as rsync -t leaves it.
  const timespec times[2] = {{0, UTIME_OMIT}, input.st_mtim};
  if (utimensat(folder, base.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) return;
  // The output stays in place with its status, yet the outcome is no longer CONVERTED, so
  // take_digests gives it no output checksum.
  r.outcome = Outcome::FAILED;
  r.reason = std::string("converted, but its modification time cannot be set: ") + std::strerror(errno);
}

void Worker::measure(const char* path, Record& r) {
  sonvix_info info{};
  sonvix_reader* reader = sonvix_open(path, &settings_.convert, &info, {nullptr, nullptr});
  if (!reader) {
    r.notes.push_back(std::string("not measured: ") + info.reason);
    return;
  }
  // Large reads: the handle's passes are small, each call's overhead is not.
  constexpr std::size_t FRAMES = 1 << 16;
  // The count is of samples, not frames: 65536 stereo frames need 131072 of them. The buffer is
  // kept for the next file.
  frames_.resize(FRAMES * info.channels);
  sonvix_meter* meter = sonvix_meter_new(info.channels, info.output.bits == 8 ? 8 : 16, info.frames);
  if (!meter) {
    sonvix_close(reader);
    r.notes.push_back("not measured: no memory for the meter");
    return;
  }
  std::int64_t n;
  // Ends with 0 at the end of the sound and a negative value on an error; n is declared outside
  // the loop so that the two can be told apart afterwards.
  while ((n = sonvix_read_s16(reader, frames_.data(), FRAMES)) > 0) {
    sonvix_meter_add_s16(meter, frames_.data(), static_cast<std::size_t>(n));
  }
  sonvix_measures m{};
  sonvix_meter_get(meter, &m);
  sonvix_meter_free(meter);
  sonvix_close(reader);
  // What was read before an error is measured all the same, and said so.
  if (n < 0) r.notes.push_back("a read error after " + std::to_string(m.frames) + " frames; the measures are of those");
  r.measures = m;
}

void Worker::run(std::uint32_t index, Record& r) {
  take(index, r);
  // The walk could not read this entry, so there is nothing to identify or digest, and take has
  // already written the reason.
  if (inputs_.item(index).error != 0) return;
  const char* path = inputs_.c_path(index);
  identify(path, r);
  if (settings_.checksums) take_digests(path, r);
}

void Worker::take(std::uint32_t index, Record& r) {
  r.reset(index);
  const Inputs::Item& item = inputs_.item(index);
  const char* path = inputs_.c_path(index);
  const std::string rel_output =
      item.error == 0 ? output_name(inputs_.rel(index), settings_.keep_extension) : std::string();
  r.output_rel = rel_output;
  if (!prefix_.empty() && item.error == 0) r.output = prefix_ + rel_output;
  if (item.error != 0) {
    r.outcome = Outcome::FAILED;
    r.reason = item.error == ELOOP ? "symbolic link loop: not entered"
                                   : std::string("cannot be read: ") + std::strerror(item.error);
    return;
  }

  probe(path, r);
  const int predicted = r.info.status;
  // Short raw data count here too: a file named "x.wav" that no reader knows deserves the note
  // even if it is too small to convert.
  r.named_like_sound = r.info.kind == SONVIX_RAW && (predicted == SONVIX_OK || predicted == SONVIX_STATUS_SHORT) &&
                       sound_extension(inputs_.rel(index));
  if (r.named_like_sound) {
    r.notes.push_back(kNamedLikeSoundNote);
  }
  // An input yields its output name only to an earlier one that would be
  // converted, and only when it would be converted itself: a text file
  // beside a sound of the same name takes nothing and loses nothing.
  const std::uint32_t taker =
      item.clash_of == Inputs::NONE || !would_convert(r.info) ? Inputs::NONE : name_taker(index);
  // An inventory writes nothing, so there the clash is only noted further down and the file is
  // still described.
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
  // Leaves before a folder is made, so a refused input creates nothing in the output tree.
  if (predicted != SONVIX_OK) {
    refused(r.info, predicted, r);
    return;
  }
  // Stands before the raw test, so raw data are measured when the settings ask for raw, although
  // an inventory then reports them as not recognised.
  if (settings_.inventory && settings_.measure && would_convert(r.info)) measure(path, r);
  if (r.info.kind == SONVIX_RAW && (!settings_.raw || settings_.inventory)) {
    r.outcome = Outcome::NOT_RECOGNISED;
    r.reason = "no reader recognised it";
    return;
  }
  if (settings_.inventory) {
    r.outcome = Outcome::RECOGNISED;
    return;
  }

  // "a/b/c.wav" splits into folder "a/b" and name "c.wav"; a name without a slash has the empty
  // folder, the output folder itself.
  const std::size_t slash = rel_output.rfind('/');
  const std::string folder_rel = slash == std::string::npos ? std::string() : rel_output.substr(0, slash);
  const std::string base = slash == std::string::npos ? rel_output : rel_output.substr(slash + 1);
  int err = 0;
  std::size_t at = 0;
  bool link = false;
  const int folder = folder_.open(tree_, folder_rel, true, err, at, link);
  if (folder < 0) {
    r.outcome = Outcome::FAILED;
    r.status = SONVIX_STATUS_OUTPUT;
    // When a link is in the way, at tells how much of the folder path leads up to it, so the
    // message names that link and not the whole path.
    r.reason = link ? "a link stands in the output path: " + prefix_ + folder_rel.substr(0, at)
                    : "cannot create " + r.output + ": " + std::strerror(err);
    r.disk_full = err == ENOSPC || err == EDQUOT;
    return;
  }
  // Checked before converting, so a run that is started again passes quickly over the outputs it
  // already has.
  if (struct stat st; fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    check_existing(folder, base, path, r);
    return;
  }
  // The notes stay the probe's: the conversion reads the header the same
  // way and describes the input as the probe did.
  struct stat input {};
  // Taken before the conversion: an input whose time cannot be read then leaves no output behind.
  if (settings_.keep_times && stat(path, &input) != 0) {
    r.outcome = Outcome::FAILED;
    r.reason = std::string("cannot read its modification time: ") + std::strerror(errno);
    return;
  }
  convert(path, tree_.name_for(folder, base, r.output), r);
  // Something took the name between the look above and the library's own attempt; it is judged as
  // if it had been there from the start.
  if (r.status == SONVIX_STATUS_EXISTS) check_existing(folder, base, path, r);
  if (r.outcome == Outcome::CONVERTED && settings_.keep_times) keep_time(folder, base, input, r);
}

}  // namespace batch
