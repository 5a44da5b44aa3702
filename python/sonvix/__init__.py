"""Sound files of legacy formats (AU, AIFF, 8SVX, WAVE, Creative Voice, ...)
into NumPy arrays, and converted to RIFF WAVE, through libsonvix.

    import sonvix
    samples, rate = sonvix.read("voice.voc")          # int16, (frames,) or (frames, 2)
    print(sonvix.info("song.aiff").duration)
    sonvix.convert("song.aiff", "song.wav", mono=True)

Every function takes the switches of the ``sonvix`` program that apply to it
as keyword arguments: ``rate`` (the header's rate; None leaves it to the
input), ``signed`` and ``ulaw`` (raw input), ``eight_bit`` and ``mono`` (the
frames the conversion would write). A source is a path (str or os.PathLike),
or the file's bytes (bytes, bytearray, memoryview) or a binary file object,
which is read whole into memory.

Errors are sonvix.Error and its subclasses, each with the refusal kind, the
reason and the exit status the program would end with. The library works
with the GIL released, so threads read files side by side.
"""
from __future__ import annotations

import dataclasses
import os
from typing import Any, Iterator, Literal, Optional, Union

import numpy as np

from . import _sonvix

__version__: str = _sonvix.version

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, Any]
DType = Literal["int16", "int32", "float32"]

__all__ = [
    "info", "read", "blocks", "convert", "Info", "Output", "Result",
    "Error", "RefusedError", "ForeignFormatError", "UnsupportedError", "MalformedError",
    "NotSoundError", "CannotOpenError", "OutOfMemoryError", "UsageError",
    "OutputExistsError", "OutputError", "IncompleteError", "ReadError",
]

# The C API's numbers, named.
_KINDS = {0: "raw", 1: "recognised", 2: "refused"}
_ENCODINGS = {0: "unsigned", 1: "signed", 2: "ulaw", 3: "adpcm", 4: "alaw", 5: "float"}
_REFUSALS = {0: None, 1: "not_sound", 2: "foreign", 3: "unsupported", 4: "malformed",
             5: "cannot_open", 6: "no_memory", 7: "usage"}
_NOTES = {1 << 0: "trailing_bytes", 1 << 1: "data_past_end", 1 << 2: "header_complaint",
          1 << 3: "precision_reduced"}
_RAW_UNSIGNED, _RAW_SIGNED, _RAW_ULAW = 0, 1, 2
_STATUS_EXISTS, _STATUS_INCOMPLETE, _STATUS_OUTPUT = 5, 6, 255
_UNKNOWN = 2**64 - 1


# ---------------------------------------------------------------- errors

class Error(Exception):
    """A file that sonvix does not read or convert.

    refusal: the kind ("foreign", "unsupported", "malformed", "not_sound",
    "cannot_open", "no_memory", "usage"), or None where the failure is the
    output's; reason: what stands in the way, in one line; status: the exit
    status of the ``sonvix`` program for the same; name: the file, when a path.
    """

    def __init__(self, reason: str, *, refusal: Optional[str] = None, status: int = 1,
                 name: Optional[str] = None) -> None:
        super().__init__(f"{name}: {reason}" if name else reason)
        self.reason = reason
        self.refusal = refusal
        self.status = status
        self.name = name


class RefusedError(Error):
    """The file is recognised, or a known format, and sonvix does not read it."""


class ForeignFormatError(RefusedError):
    """A known format that sonvix does not read: FLAC, MP3, Ogg, ..."""


class UnsupportedError(RefusedError):
    """A format sonvix reads, in a variant it does not: an encoding, a codec, a channel count."""


class MalformedError(RefusedError):
    """A header that cannot be made sense of."""


class NotSoundError(Error):
    """Too short to hold sound (fewer than 132 bytes); status 3."""


class CannotOpenError(Error, OSError):
    """The file cannot be opened, or not read from its start again (a pipe)."""


class OutOfMemoryError(Error, MemoryError):
    """A buffer of the library's could not be had."""


class UsageError(Error, ValueError):
    """The call's own arguments are wrong."""


class OutputExistsError(Error, FileExistsError):
    """convert(): the output exists and is not overwritten; status 5."""


class OutputError(Error, OSError):
    """convert(): the output could not be created or written; status 255. errno is the system's."""


class IncompleteError(Error):
    """convert() stopped early (a read error, or the size a WAVE file can hold); status 6.
    The output is a complete WAVE file of what was converted; result says how much."""

    result: "Result"


class ReadError(Error):
    """read() or blocks(): the input could not be read to the end."""


_ERRORS = {"foreign": ForeignFormatError, "unsupported": UnsupportedError, "malformed": MalformedError,
           "not_sound": NotSoundError, "cannot_open": CannotOpenError, "no_memory": OutOfMemoryError,
           "usage": UsageError}


def _refusal_error(raw: dict, name: Optional[str]) -> Error:
    refusal = _REFUSALS.get(raw["refusal"], "usage")
    cls = _ERRORS.get(refusal, Error)
    return cls(raw["reason"] or raw["refusal_text"], refusal=refusal, status=raw["status"] or 1, name=name)


# ---------------------------------------------------------------- records

@dataclasses.dataclass(frozen=True)
class Output:
    """The WAVE file a conversion with the same switches writes."""
    format_tag: int          # 1 PCM, 2 Microsoft ADPCM
    channels: int
    bits: int                # 8 or 16; 4 for ADPCM
    block_align: int
    samples_per_block: int   # ADPCM; 0 for PCM
    rate: int
    data_bytes: Optional[int]  # None when not known before the coding (ADPCM)


@dataclasses.dataclass(frozen=True)
class Info:
    """What the readers found in a file.

    format is the reader's name ("au", "aiff", "wav", ...), a foreign
    format's name when refused, "" for raw data; encoding one of "unsigned",
    "signed", "ulaw", "alaw", "adpcm", "float"; bits those of one stored
    sample; frames the sample frames a read gives; duration in seconds;
    notes a frozenset of "trailing_bytes", "data_past_end",
    "header_complaint", "precision_reduced". refusal and reason say why the
    file is not read (None and "" when it is); status is the exit status a
    conversion would end with.
    """
    format: str
    kind: str                # "raw", "recognised" or "refused"
    rate: int
    channels: int
    bits: int
    encoding: str
    frames: int
    duration: float
    notes: frozenset
    refusal: Optional[str]
    reason: str
    status: int
    big_endian: bool
    file_bytes: int
    data_offset: int
    data_bytes: int
    declared_bytes: Optional[int]  # None when the header gives no length
    output: Optional[Output]       # None when the file would not be converted

    @classmethod
    def _of(cls, raw: dict) -> "Info":
        out = raw["output"]
        return cls(
            format=raw["format"], kind=_KINDS.get(raw["kind"], "raw"), rate=raw["rate"],
            channels=raw["channels"], bits=raw["bits"],
            encoding=_ENCODINGS.get(raw["encoding"], str(raw["encoding"])), frames=raw["frames"],
            duration=raw["frames"] / raw["rate"] if raw["rate"] else 0.0,
            notes=frozenset(name for bit, name in _NOTES.items() if raw["notes"] & bit),
            refusal=_REFUSALS.get(raw["refusal"], "usage"), reason=raw["reason"], status=raw["status"],
            big_endian=raw["big_endian"], file_bytes=raw["file_bytes"], data_offset=raw["data_offset"],
            data_bytes=raw["data_bytes"],
            declared_bytes=None if raw["declared_bytes"] == _UNKNOWN else raw["declared_bytes"],
            output=None if raw["status"] != 0 else Output(
                **{**out, "data_bytes": None if out["data_bytes"] == _UNKNOWN else out["data_bytes"]}),
        )


@dataclasses.dataclass(frozen=True)
class Result:
    """What convert() did: the output's data and file bytes, what the readers
    found, and how many float samples were clipped."""
    status: int
    output_created: bool
    stopped_early: bool
    data_bytes: int
    output_bytes: int
    info: Info
    clipped_samples: int


# ---------------------------------------------------------------- sources

def _options(rate: Optional[int], signed: bool, ulaw: bool, eight_bit: bool, mono: bool,
             adpcm: bool = False, keep: bool = False, preserve: bool = False) -> Any:
    # As the program's switches: the later of -s and -u wins there; here ulaw does.
    raw = _RAW_ULAW if ulaw else _RAW_SIGNED if signed else _RAW_UNSIGNED
    return _sonvix.options(int(rate or 0) & 0xFFFF, raw, bool(eight_bit), bool(mono), bool(adpcm),
                           bool(keep), bool(preserve))


def _path(source: Any) -> Optional[bytes]:
    """The file system name of a path source; None for data."""
    if isinstance(source, (str, os.PathLike)):
        return os.fsencode(source)
    return None


def _reader(source: Source, options: Any) -> Any:
    """A handle on `source`; not open (is_open false) on a refusal."""
    path = _path(source)
    if path is not None:
        reader = _sonvix.Reader(path, True, options)
    else:
        data = source
        if hasattr(source, "read"):
            data = source.read()
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"a source is a path, bytes or a binary file object, not {type(data).__name__}")
        reader = _sonvix.Reader(data, False, options)
    return reader


def _open(source: Source, options: Any) -> Any:
    reader = _reader(source, options)
    if not reader.is_open:
        raise _refusal_error(reader.info, _shown(source))
    return reader


def _shown(source: Any) -> Optional[str]:
    return os.fsdecode(source) if isinstance(source, (str, os.PathLike)) else None


_DTYPES = {"int16": np.int16, "int32": np.int32, "float32": np.float32}


def _dtype(dtype: Any) -> np.dtype:
    d = np.dtype(dtype)
    if d.name not in _DTYPES:
        raise ValueError(f"dtype must be int16, int32 or float32, not {d.name}")
    return d


def _keeps(dtype: np.dtype, keep: Optional[bool], eight_bit: bool, mono: bool) -> bool:
    # The wide types hold every bit by default; -8 and -m drop bits, so they
    # never keep.
    if keep is None:
        keep = dtype != np.int16
    return bool(keep) and not eight_bit and not mono


def _read_block(reader: Any, source: Any, dtype: np.dtype, count: int, channels: int) -> np.ndarray:
    out = np.empty((count, channels), dtype=dtype)
    got = reader.read_into(out, count)
    if got < 0:
        raise ReadError("a read error on the input", refusal=None, status=_STATUS_INCOMPLETE,
                        name=_shown(source))
    return out if got == count else out[:got].copy()


def _start(reader: Any, start: int, info: dict, source: Any) -> None:
    if start <= 0:
        return
    if start >= info["frames"]:
        start = info["frames"]
    # Layouts that cannot seek (Creative Voice blocks, some 8SVX bodies) are read past.
    if not reader.seek(start):
        skip = np.empty((min(start, 65536), info["channels"]), np.int16)
        while start > 0:
            got = reader.read_into(skip, min(start, len(skip)))
            if got <= 0:
                break
            start -= got


def _opened_at(source: Any, start: int, options: Any) -> tuple[Any, dict]:
    # A handle at `start`, and what it reads; closed again if the start fails.
    reader = _open(source, options)
    info_ = reader.info
    try:
        _start(reader, start, info_, source)
    except BaseException:
        reader.close()
        raise
    return reader, info_


def _shape(a: np.ndarray, always_2d: bool) -> np.ndarray:
    return a if always_2d or a.shape[1] != 1 else a[:, 0]


# ---------------------------------------------------------------- the API

def info(source: Source, *, rate: Optional[int] = None, signed: bool = False, ulaw: bool = False,
         eight_bit: bool = False, mono: bool = False, keep: bool = False) -> Info:
    """What the readers find in `source`, reading no samples.

    A refused file (a foreign format, an unsupported variant, too short)
    gives an Info with refusal and reason set, so a folder can be surveyed;
    only a file that cannot be opened raises (CannotOpenError). channels and
    frames are those read() gives with the same switches.
    """
    # A handle, not a bare probe: its channels are those a read gives.
    reader = _reader(source, _options(rate, signed, ulaw, eight_bit, mono, keep=keep))
    raw = reader.info
    reader.close()
    if _REFUSALS.get(raw["refusal"]) in ("cannot_open", "no_memory", "usage"):
        raise _refusal_error(raw, _shown(source))
    return Info._of(raw)


def read(source: Source, dtype: DType = "int16", always_2d: bool = False, frames: int = -1,
         start: int = 0, *, rate: Optional[int] = None, signed: bool = False, ulaw: bool = False,
         eight_bit: bool = False, mono: bool = False,
         keep: Optional[bool] = None) -> tuple[np.ndarray, int]:
    """Reads the samples of `source`: (array, rate).

    The array is (frames,) for one channel and (frames, channels) for two
    (always (frames, channels) with always_2d), of the samples as the
    conversion decodes them: int16; or int32 and float32 with every bit the
    file holds (the program's -k): int32 left-justified (a 16-bit sample
    times 65536, a 24-bit one times 256), float32 an integer over its full
    scale (exact up to 24 bits, so in [-1, 1)) or a float sample as stored;
    then every channel is read, however many. keep=False gives int32 and
    float32 of the int16 values instead; keep=True gives int16 of every
    channel. `frames` (-1: all) and `start` select a part. With eight_bit
    or mono the frames are those the conversion would write, 8-bit ones
    scaled to 16 (and keep does not apply: those switches drop bits).
    """
    dtype_ = _dtype(dtype)
    reader, info_ = _opened_at(source, start, _options(rate, signed, ulaw, eight_bit, mono,
                                                       keep=_keeps(dtype_, keep, eight_bit, mono)))
    try:
        left = max(info_["frames"] - max(start, 0), 0)
        count = left if frames < 0 else min(frames, left)
        a = _read_block(reader, source, dtype_, count, info_["channels"])
        return _shape(a, always_2d), info_["rate"]
    finally:
        reader.close()


def blocks(source: Source, blocksize: int = 65536, dtype: DType = "int16", always_2d: bool = False,
           frames: int = -1, start: int = 0, *, rate: Optional[int] = None, signed: bool = False,
           ulaw: bool = False, eight_bit: bool = False, mono: bool = False,
           keep: Optional[bool] = None) -> Iterator[np.ndarray]:
    """Yields the samples of `source` in arrays of `blocksize` frames (the
    last one shorter), each a new array, shaped and typed as by read(). The
    memory it takes does not grow with the file: for files larger than memory.
    """
    if blocksize <= 0:
        raise ValueError("blocksize must be positive")
    dtype_ = _dtype(dtype)
    reader, info_ = _opened_at(source, start, _options(rate, signed, ulaw, eight_bit, mono,
                                                       keep=_keeps(dtype_, keep, eight_bit, mono)))
    try:
        left = frames if frames >= 0 else -1
        while left != 0:
            count = blocksize if left < 0 else min(blocksize, left)
            a = _read_block(reader, source, dtype_, count, info_["channels"])
            if len(a) == 0:
                break
            yield _shape(a, always_2d)
            if left > 0:
                left -= len(a)
    finally:
        reader.close()


def convert(src: Union[str, "os.PathLike[str]"], dst: Union[str, "os.PathLike[str]"], *,
            rate: Optional[int] = None, signed: bool = False, ulaw: bool = False, eight_bit: bool = False,
            mono: bool = False, adpcm: bool = False, keep: bool = False, preserve: bool = False) -> Result:
    """Converts the file `src` to a new WAVE file `dst`, as ``sonvix src dst``
    with the switches (-r rate, -s, -u, -8, -m, -a, -k, -p) does: the same output,
    never overwriting a file. Returns a Result; a status other than 0
    raises: RefusedError and the others of the input, OutputExistsError (5),
    OutputError (255, with errno), IncompleteError (6: dst is complete up to
    where it stopped; the error's result says how far).
    """
    options = _options(rate, signed, ulaw, eight_bit, mono, adpcm, keep, preserve)
    raw = _sonvix.convert(os.fsencode(src), os.fsencode(dst), options)
    result = Result(status=raw["status"], output_created=raw["output_created"],
                    stopped_early=raw["stopped_early"], data_bytes=raw["data_bytes"],
                    output_bytes=raw["output_bytes"], info=Info._of(raw["info"]),
                    clipped_samples=raw["clipped_samples"])
    status = raw["status"]
    if status == 0:
        return result
    if raw["info"]["refusal"] != 0:
        raise _refusal_error(raw["info"], os.fsdecode(src))
    if status == _STATUS_EXISTS:
        raise OutputExistsError(f"File {os.fsdecode(dst)} exists, will not overwrite", status=status,
                                name=os.fsdecode(dst))
    reason = raw["output_reason"] or raw["status_text"]
    if status == _STATUS_OUTPUT:
        e: Error = OutputError(reason, status=status, name=os.fsdecode(dst))
        e.errno = raw["output_errno"] or None
        raise e
    if status == _STATUS_INCOMPLETE:
        e = IncompleteError(reason, status=status, name=os.fsdecode(src))
        e.result = result
        raise e
    raise Error(reason, status=status, name=os.fsdecode(src))
