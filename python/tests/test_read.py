"""read() and blocks() give what the program writes, whatever the source."""
import io
import os

import numpy as np
import pytest

import sonvix
from conftest import examples, examples_dir, keywords, run_sonvix, wave_frames

EXAMPLES = examples()
IDS = [name for name, _ in EXAMPLES]


@pytest.fixture(scope="module")
def expected(tmp_path_factory):
    """Each example as the program writes it (without -a: reading does not code ADPCM)."""
    out = tmp_path_factory.mktemp("out")
    got = {}
    for name, switches in EXAMPLES:
        dst = out / (name + ".wav")
        assert run_sonvix(os.path.join(examples_dir(), name), dst, [s for s in switches if s != "-a"]) == 0
        got[name] = wave_frames(dst)
    return got


def path_of(name):
    return os.path.join(examples_dir(), name)


SOURCES = {
    "str": path_of,
    "pathlike": lambda name: __import__("pathlib").Path(path_of(name)),
    "bytes": lambda name: open(path_of(name), "rb").read(),
    "bytearray": lambda name: bytearray(open(path_of(name), "rb").read()),
    "BytesIO": lambda name: io.BytesIO(open(path_of(name), "rb").read()),
}


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("name,switches", EXAMPLES, ids=IDS)
def test_read_equals_the_programs_output(name, switches, source, expected):
    frames, rate = expected[name]
    a, r = sonvix.read(SOURCES[source](name), always_2d=True, **keywords(switches))
    assert a.dtype == np.int16 and r == rate
    np.testing.assert_array_equal(a, frames)


@pytest.mark.parametrize("name,switches", EXAMPLES, ids=IDS)
def test_info_describes_what_read_gives(name, switches, expected):
    frames, rate = expected[name]
    info = sonvix.info(path_of(name), **keywords(switches))
    assert (info.rate, info.channels, info.frames) == (rate, frames.shape[1], len(frames))
    assert info.refusal is None and info.status == 0
    assert info.duration == pytest.approx(len(frames) / rate)
    assert sonvix.info(open(path_of(name), "rb").read(), **keywords(switches)) == info


# Every example holds 16 bits at most, so keeping every bit gives the same
# values as widening the 16-bit ones, by default or not.
@pytest.mark.parametrize("keep", [None, False])
@pytest.mark.parametrize("name,switches", EXAMPLES, ids=IDS)
def test_wider_types_are_the_16_bit_values_scaled(name, switches, keep):
    kw = keywords(switches)
    s16, _ = sonvix.read(path_of(name), **kw)
    f32, _ = sonvix.read(path_of(name), "float32", keep=keep, **kw)
    s32, _ = sonvix.read(path_of(name), "int32", keep=keep, **kw)
    assert f32.dtype == np.float32 and s32.dtype == np.int32
    np.testing.assert_array_equal(f32, s16.astype(np.float32) / 32768)
    np.testing.assert_array_equal(s32, s16.astype(np.int32) << 16)


@pytest.mark.parametrize("name,switches", EXAMPLES, ids=IDS)
def test_shape_is_flat_for_one_channel(name, switches, expected):
    a, _ = sonvix.read(path_of(name), **keywords(switches))
    channels = expected[name][0].shape[1]
    assert a.shape == ((len(a),) if channels == 1 else (len(a), channels))


# Creative Voice cannot seek and is read past; ADPCM seeks by block.
@pytest.mark.parametrize("name,switches", EXAMPLES, ids=IDS)
@pytest.mark.parametrize("start,frames", [(0, 1), (1001, 777), (5000, -1), (10**9, -1)])
def test_a_part_is_the_slice_of_the_whole(name, switches, start, frames, expected):
    whole = expected[name][0]
    a, _ = sonvix.read(path_of(name), always_2d=True, start=start, frames=frames, **keywords(switches))
    np.testing.assert_array_equal(a, whole[start:None if frames < 0 else start + frames])


WIDEN = {"int16": lambda s: s, "int32": lambda s: s.astype(np.int32) << 16,
         "float32": lambda s: s.astype(np.float32) / 32768}


@pytest.mark.parametrize("dtype", WIDEN)
@pytest.mark.parametrize("blocksize", [1, 4093, 65536])
def test_blocks_of_a_large_file_equal_read(large_au, blocksize, dtype):
    path, samples = large_au
    whole, rate = sonvix.read(path, dtype)
    assert rate == 44100
    np.testing.assert_array_equal(whole, WIDEN[dtype](samples))
    if blocksize == 1:  # a frame at a time over the whole file is slow; a stretch shows the same
        parts = list(sonvix.blocks(path, 1, dtype, frames=20000, start=123))
        np.testing.assert_array_equal(np.concatenate(parts), whole[123:20123])
        return
    parts = list(sonvix.blocks(path, blocksize, dtype))
    assert all(len(p) == blocksize for p in parts[:-1]) and 0 < len(parts[-1]) <= blocksize
    np.testing.assert_array_equal(np.concatenate(parts), whole)


@pytest.mark.parametrize("name,switches", EXAMPLES, ids=IDS)
def test_blocks_of_every_format_equal_read(name, switches):
    kw = keywords(switches)
    whole, _ = sonvix.read(path_of(name), always_2d=True, **kw)
    parts = list(sonvix.blocks(path_of(name), 1000, always_2d=True, **kw))
    np.testing.assert_array_equal(np.concatenate(parts), whole)


@pytest.mark.parametrize("name,switches", EXAMPLES, ids=IDS)
def test_convert_writes_what_the_program_writes(name, switches, tmp_path):
    ours, theirs = tmp_path / "ours.wav", tmp_path / "theirs.wav"
    result = sonvix.convert(path_of(name), ours, adpcm="-a" in switches, **keywords(switches))
    assert run_sonvix(path_of(name), theirs, switches) == 0
    assert ours.read_bytes() == theirs.read_bytes()
    assert result.status == 0 and result.output_created and result.output_bytes == ours.stat().st_size


SOX = __import__("shutil").which("sox")


@pytest.fixture(scope="module")
def wide(tmp_path_factory):
    """A 24-bit file of six channels and its samples as sox decodes them at full precision."""
    if not SOX:
        pytest.skip("sox is not installed: no 24-bit file to compare with")
    d = tmp_path_factory.mktemp("wide")
    src = d / "in.aiff"
    run = __import__("subprocess").run
    run([SOX, "-n", "-r", "48000", "-c", "6", "-b", "24", str(src), "synth", "0.2", "sine", "440", "sine", "997",
         "gain", "-1"], check=True)
    run([SOX, str(src), "-t", "s32", str(d / "s32.raw")], check=True)
    run([SOX, str(src), "-t", "f32", str(d / "f32.raw")], check=True)
    return (src, np.fromfile(d / "s32.raw", "<i4").reshape(-1, 6), np.fromfile(d / "f32.raw", "<f4").reshape(-1, 6))


@pytest.mark.parametrize("dtype,column", [("int32", 1), ("float32", 2)])
def test_wide_types_read_every_bit_and_channel_as_sox_does(wide, dtype, column):
    a, rate = sonvix.read(wide[0], dtype)
    assert rate == 48000 and a.shape == wide[column].shape
    np.testing.assert_array_equal(a, wide[column])
    parts = list(sonvix.blocks(wide[0], 1000, dtype))
    np.testing.assert_array_equal(np.concatenate(parts), a)
    assert sonvix.info(wide[0], keep=True).channels == 6
    with pytest.raises(sonvix.RefusedError):
        sonvix.read(wide[0], dtype, keep=False)  # six channels only with keep
    with pytest.raises(sonvix.RefusedError):
        sonvix.read(wide[0])  # int16 keeps nothing unless asked


def test_convert_keep_and_preserve_write_what_the_program_writes(wide, tmp_path):
    ours, theirs = tmp_path / "ours.wav", tmp_path / "theirs.wav"
    sonvix.convert(wide[0], ours, keep=True, preserve=True)
    assert run_sonvix(wide[0], theirs, ["-k", "-p"]) == 0
    assert ours.read_bytes() == theirs.read_bytes()
