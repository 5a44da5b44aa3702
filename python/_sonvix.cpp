// The extension under the sonvix package: a thin layer over the C API of
// sonvix/sonvix.h. It turns the C records into dicts and reads frames into
// NumPy arrays with the GIL released; what the records mean, and which error
// each refusal becomes, is the Python layer's (sonvix/__init__.py).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <sonvix/sonvix.h>

namespace py = pybind11;

namespace {

constexpr sonvix_sink no_sink{nullptr, nullptr};

sonvix_options make_options(int rate, int raw_encoding, bool eight_bit, bool mono, bool adpcm, bool keep,
                            bool preserve) {
  sonvix_options o;
  sonvix_options_init(&o);
  o.rate = static_cast<uint16_t>(rate);
  o.raw_encoding = static_cast<uint16_t>(raw_encoding);
  o.force_8bit = eight_bit;
  o.force_mono = mono;
  o.adpcm_out = adpcm;
  o.keep = keep;
  o.preserve = preserve;
  return o;
}

// Fixed-size text fields are NUL-terminated by the library, but a bound costs nothing.
py::str text_of(const char* field, std::size_t size) {
  return py::str(std::string(field, strnlen(field, size)));
}

py::dict dict_of(const sonvix_output& o) {
  py::dict d;
  d["format_tag"] = o.format_tag;
  d["channels"] = o.channels;
  d["bits"] = o.bits;
  d["block_align"] = o.block_align;
  d["samples_per_block"] = o.samples_per_block;
  d["rate"] = o.rate;
  d["data_bytes"] = o.data_bytes;
  return d;
}

py::dict dict_of(const sonvix_info& i) {
  py::dict d;
  d["kind"] = i.kind;
  d["status"] = i.status;
  d["format"] = text_of(i.format, sizeof i.format);
  d["rate"] = i.rate;
  d["channels"] = i.channels;
  d["bits"] = i.bits;
  d["encoding"] = i.encoding;
  d["big_endian"] = i.big_endian != 0;
  d["block_align"] = i.block_align;
  d["samples_per_block"] = i.samples_per_block;
  d["file_bytes"] = i.file_bytes;
  d["data_offset"] = i.data_offset;
  d["data_bytes"] = i.data_bytes;
  d["declared_bytes"] = i.declared_bytes;
  d["frames"] = i.frames;
  d["notes"] = i.notes;
  d["output"] = dict_of(i.output);
  d["refusal"] = i.refusal;
  d["refusal_text"] = sonvix_refusal_text(i.refusal);
  d["reason"] = text_of(i.reason, sizeof i.reason);
  return d;
}

py::dict convert(const std::string& src, const std::string& dst, const sonvix_options& options) {
  sonvix_result r{};
  {
    py::gil_scoped_release unlocked;
    sonvix_convert(src.c_str(), dst.c_str(), &options, no_sink, no_sink, &r);
  }
  py::dict d;
  d["status"] = r.status;
  d["status_text"] = sonvix_status_text(r.status);
  d["output_created"] = r.output_created != 0;
  d["stopped_early"] = r.stopped_early != 0;
  d["data_bytes"] = r.data_bytes;
  d["output_bytes"] = r.output_bytes;
  d["info"] = dict_of(r.info);
  d["clipped_samples"] = r.clipped_samples;
  d["output_errno"] = r.output_errno;
  d["output_reason"] = text_of(r.output_reason, sizeof r.output_reason);
  return d;
}

// One open handle. The library lets one thread at a time use it; the mutex
// makes that hold when Python threads share it with the GIL released.
class Reader {
 public:
  // A path (bytes of the file system's encoding) or a buffer.
  Reader(const py::object& source, bool is_path, const sonvix_options& options) {
    sonvix_info info{};
    if (is_path) {
      const std::string path = source.cast<std::string>();
      py::gil_scoped_release unlocked;
      reader_ = sonvix_open(path.c_str(), &options, &info, no_sink);
    } else {
      // The buffer stays exported while the handle lives: a bytearray cannot be resized under it.
      buffer_ = py::buffer(source).request();
      const auto size = static_cast<std::size_t>(buffer_.size * buffer_.itemsize);
      py::gil_scoped_release unlocked;
      reader_ = sonvix_open_memory(buffer_.ptr, size, &options, &info, no_sink);
    }
    info_ = dict_of(info);
    channels_ = info.channels;
  }
  ~Reader() { sonvix_close(reader_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool is_open() const { return reader_ != nullptr; }
  py::dict info() const { return info_; }

  // Reads up to `count` frames into rows of `out` (C-contiguous, of
  // int16, int32 or float32, count * channels values at least).
  int64_t read_into(py::array out, std::size_t count) {
    if (!(out.flags() & py::array::c_style) || !out.writeable()) {
      throw py::value_error("the array must be C-contiguous and writable");
    }
    if (static_cast<std::size_t>(out.size()) < count * channels_) {
      throw py::value_error("the array holds fewer than count frames");
    }
    void* data = out.mutable_data();
    const auto dtype = out.dtype();
    int kind = 0;
    if (dtype.is(py::dtype::of<int16_t>())) {
      kind = 16;
    } else if (dtype.is(py::dtype::of<int32_t>())) {
      kind = 32;
    } else if (dtype.is(py::dtype::of<float>())) {
      kind = 'f';
    } else {
      throw py::type_error("the array must be of int16, int32 or float32");
    }
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> one_at_a_time(mutex_);
    if (!reader_) return -1;
    switch (kind) {
      case 16:
        return sonvix_read_s16(reader_, static_cast<int16_t*>(data), count);
      case 32:
        return sonvix_read_s32(reader_, static_cast<int32_t*>(data), count);
      default:
        return sonvix_read_float(reader_, static_cast<float*>(data), count);
    }
  }

  bool seek(uint64_t frame) {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> one_at_a_time(mutex_);
    return reader_ && sonvix_seek_frame(reader_, frame) == 0;
  }

  void close() {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> one_at_a_time(mutex_);
    sonvix_close(reader_);
    reader_ = nullptr;
  }

 private:
  sonvix_reader* reader_ = nullptr;
  py::buffer_info buffer_;
  py::dict info_;
  unsigned channels_ = 1;
  std::mutex mutex_;
};

}  // namespace

PYBIND11_MODULE(_sonvix, m) {
  m.doc() = "The C API of libsonvix, under the sonvix package; use sonvix itself.";
  m.attr("version") = sonvix_version();

  py::class_<sonvix_options>(m, "Options");
  m.def("options", &make_options, py::arg("rate"), py::arg("raw_encoding"), py::arg("eight_bit"),
        py::arg("mono"), py::arg("adpcm"), py::arg("keep") = false, py::arg("preserve") = false,
        "A sonvix_options record.");
  m.def("convert", &convert, py::arg("src"), py::arg("dst"), py::arg("options"),
        "sonvix_convert: the result record as a dict.");
  m.def("status_text", &sonvix_status_text, py::arg("status"));

  py::class_<Reader>(m, "Reader")
      .def(py::init<const py::object&, bool, const sonvix_options&>(), py::arg("source"), py::arg("is_path"),
           py::arg("options"))
      .def_property_readonly("is_open", &Reader::is_open)
      .def_property_readonly("info", &Reader::info)
      .def("read_into", &Reader::read_into, py::arg("out"), py::arg("count"))
      .def("seek", &Reader::seek, py::arg("frame"))
      .def("close", &Reader::close);
}
