# The dmfx Python module against the dmfx tool: the same samples for the
# same file and settings, the same words for the same mistakes, a stream
# that adds up to one call, and rendering that lets other threads run.
import os
import threading
import warnings
import time

import numpy as np
import pytest

import dmfx
from conftest import make_signal, read_wav, run_tool, write_wav

RATE = 44100


def test_effects_describe_the_catalogue():
    effects = {e["name"]: e for e in dmfx.effects()}
    assert set(effects) == {"dilatone", "modaline"}
    assert dmfx.Dilatone.__name__ == "Dilatone" and dmfx.Modaline.__name__ == "Modaline"
    mix = [p for p in dmfx.Modaline().parameters if p.name == "Wet/dry mix"][0]
    assert (mix.symbol, mix.unit, mix.range, mix.default) == ("wet_dry_mix", "%", (0, 100), 100)
    fft = [p for p in dmfx.Dilatone().parameters if p.symbol == "fft_size"][0]
    assert fft.menu[:2] == ["512", "1024"] and fft.default == 3
    assert all(p.comment for e in effects.values() for p in e["parameters"])
    assert "Octave bells" in dmfx.Modaline().presets


def test_latency_is_two_fft_sizes_less_one():
    # Dilatone's output trails by 2N - 1 whatever the block lengths.
    assert dmfx.Dilatone().latency == 2 * 4096 - 1
    assert dmfx.Dilatone(fft_size=1024).latency == 2 * 1024 - 1
    assert dmfx.Modaline().latency == 0


# (effect, keyword settings, the same as --preset/--set, raw, channels, input dtype)
CASES = [
    ("dilatone", {}, [], False, 2, np.float32),
    ("dilatone", {"fft_size": 1024, "beta_stretch": 1.5, "gain": -3}, ["-s", "fft_size=1024", "-s", "beta_stretch=1.5", "-s", "gain=-3"], False, 1, np.float64),
    ("dilatone", {"alpha_stretch": 0.7}, ["-s", "Alpha stretch=0.7"], True, 2, np.float32),
    ("modaline", {"preset": "Octave bells", "scale": "Dorian scale"}, ["--preset", "octave-bells", "-s", "scale=Dorian scale"], False, 1, np.float32),
    ("modaline", {"filter_type": 0, "bandwidth": 60, "fundamental_frequency": 97.5}, ["-s", "filter_type=Comb", "-s", "bandwidth=60", "-s", "fundamental_frequency=97.5"], False, 2, np.float16),
    ("modaline", {"number_of_filters": 12}, ["-s", "number_of_filters=12"], True, 1, np.float64),
]


@pytest.mark.parametrize("name, kwargs, args, raw, channels, dtype", CASES)
def test_call_equals_the_tool_sample_for_sample(tmp_path, name, kwargs, args, raw, channels, dtype):
    audio = make_signal(channels, 20000).astype(dtype)
    # The tool reads what a float WAV holds: the samples as float32.
    write_wav(tmp_path / "in.wav", audio.astype(np.float32).reshape(channels, -1), RATE)
    status, err = run_tool(name, str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), "-q", *args,
                           *(["--raw"] if raw else []))
    assert status == 0, err
    expected, rate = read_wav(tmp_path / "out.wav")
    assert rate == RATE
    fx = getattr(dmfx, name.capitalize())(**kwargs)
    got = fx(audio[0] if channels == 1 else audio, RATE, raw=raw)
    assert got.dtype == np.float32
    assert got.ndim == (1 if channels == 1 else 2)
    if raw:
        assert got.shape[-1] == audio.shape[-1]
    else:
        assert got.shape[-1] > audio.shape[-1]  # a tail
    np.testing.assert_array_equal(got.reshape(channels, -1), expected)


def test_empty_and_one_frame_inputs_match_the_tool(tmp_path):
    for frames in (0, 1):
        audio = np.full((1, frames), 0.5, np.float32)
        source, output = tmp_path / f"in{frames}.wav", tmp_path / f"out{frames}.wav"
        write_wav(source, audio, RATE)
        status, err = run_tool("modaline", str(source), str(output), "-q")
        assert status == 0, err
        np.testing.assert_array_equal(dmfx.Modaline()(audio, RATE), read_wav(output)[0])


# Mistakes in settings: the message is the tool's own line (after "dmfx: ").
SETTING_MISTAKES = [
    ("dilatone", {"alpha_strech": 1}, "alpha_strech=1"),
    ("dilatone", {"alpha_stretch": 9}, "alpha_stretch=9"),
    ("dilatone", {"alpha_stretch": float("nan")}, "alpha_stretch=nan"),
    ("dilatone", {"fft_size": 4000}, "fft_size=4000"),
    ("modaline", {"scale": "Dorain scale"}, "scale=Dorain scale"),
    ("modaline", {"number_of_filters": 2.5}, "number_of_filters=2.5"),
    ("modaline", {"wet_dry_mix": "lots"}, "wet_dry_mix=lots"),
]


@pytest.mark.parametrize("name, kwargs, setting", SETTING_MISTAKES)
def test_setting_mistakes_say_what_the_tool_says(tmp_path, name, kwargs, setting):
    write_wav(tmp_path / "in.wav", np.zeros((1, 10), np.float32), RATE)
    status, err = run_tool(name, str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), "-s", setting)
    assert status == 1
    with pytest.raises(ValueError) as caught:
        getattr(dmfx, name.capitalize())(**kwargs)
    assert "dmfx: " + str(caught.value) == err.strip()


def test_preset_mistake_says_what_the_tool_says(tmp_path):
    write_wav(tmp_path / "in.wav", np.zeros((1, 10), np.float32), RATE)
    status, err = run_tool("modaline", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), "-p", "Octave bels")
    assert status == 1 and "did you mean" in err
    with pytest.raises(ValueError) as caught:
        dmfx.Modaline(preset="Octave bels")
    assert "dmfx: " + str(caught.value) == err.strip()


@pytest.mark.parametrize("audio, rate, error, words", [
    (np.zeros(100, np.int16), RATE, TypeError, "floating-point samples"),
    (np.zeros(100, np.complex64), RATE, TypeError, "floating-point samples"),
    (np.zeros((1, 2, 100), np.float32), RATE, ValueError, "(frames,) or (channels, frames)"),
    (np.zeros((0, 100), np.float32), RATE, ValueError, "no channels"),
    (np.zeros((48000, 2), np.float32), RATE, ValueError, "pass audio.T"),
    (np.array([0.0, np.nan, 0.0]), RATE, ValueError, "NaN at channel 0, frame 1"),
    (np.array([[0.0, 0.0], [0.0, np.inf]]), RATE, ValueError, "infinite value at channel 1, frame 1"),
    (np.array([1e39]), RATE, ValueError, "infinite value"),  # beyond float32
    (np.zeros(100, np.float32), 0, ValueError, "sample_rate"),
    (np.zeros(100, np.float32), float("nan"), ValueError, "sample_rate"),
    (np.zeros(100, np.float32), 7999.5, ValueError, "sample_rate must be a number of Hz from 8000 to 768000, not 7999.5"),
    (np.zeros(100, np.float32), 1e7, ValueError, "from 8000 to 768000, not 10000000.0"),
    (np.zeros((257, 1000), np.float32), RATE, ValueError, "257 channels are more than the 256 an effect takes"),
])
def test_bad_input_raises_and_never_crashes(audio, rate, error, words):
    for fx in (dmfx.Dilatone(), dmfx.Modaline()):
        with pytest.raises(error) as caught:
            fx(audio, rate)
        assert words in str(caught.value)
        with pytest.raises(error):
            fx.process(audio, rate)


def test_settings_keep_their_order_and_set_changes_later_calls():
    x = make_signal(1, 8000)[0]
    a = dmfx.Modaline(preset="Octave bells", gain=-6)  # keywords win over the preset's gain
    b = dmfx.Modaline(preset="Octave bells")
    b.set(gain=-6)
    np.testing.assert_array_equal(a(x, RATE), b(x, RATE))
    assert not np.array_equal(a(x, RATE), dmfx.Modaline(preset="Octave bells")(x, RATE))


@pytest.mark.parametrize("name, kwargs, channels", [
    ("Dilatone", {}, 2),
    ("Dilatone", {"fft_size": 512, "variance_type": "LFO"}, 1),
    ("Modaline", {"interpolation_time": 0.05, "scale": "Fifths"}, 2),
])
def test_stream_adds_up_to_one_raw_call(name, kwargs, channels):
    rng = np.random.default_rng(7)
    audio = make_signal(channels, 25000, seed=3)
    fx = getattr(dmfx, name)(**kwargs)
    whole = fx(audio, RATE, raw=True)
    for trial in range(3):
        parts, at = [], 0
        while at < audio.shape[1]:
            n = int(rng.choice([1, 7, 100, 511, 512, 513, 3000]))
            parts.append(fx.process(audio[:, at:at + n], RATE if at == 0 else None))
            at += n
        parts.append(fx.flush())
        np.testing.assert_array_equal(np.concatenate(parts, axis=1), whole)
    # Dilatone's output depends on the slice length: a stream rendered in
    # slices other than the call's would not add up (what the blocks are for).
    assert fx.process(audio[:, :100], RATE).shape == (channels, 0)
    fx.reset()
    assert fx.flush().shape[-1] == 0


def test_stream_refuses_another_shape_until_flushed():
    fx = dmfx.Modaline()
    fx.process(np.zeros((2, 10), np.float32), RATE)
    with pytest.raises(ValueError, match="call flush"):
        fx.process(np.zeros((1, 10), np.float32), RATE)
    with pytest.raises(ValueError, match="call flush"):
        fx.process(np.zeros((2, 10), np.float32), 48000)
    assert fx.flush().shape == (2, 10)
    assert fx.process(np.zeros(10, np.float32), 48000).shape == (0,)
    with pytest.raises(ValueError, match="needs its sample_rate"):
        dmfx.Modaline().process(np.zeros(10, np.float32))


def _count_while(target):
    """How many times this thread counts while target runs on another, and
    for how long."""
    worker = threading.Thread(target=target)
    counted, started = 0, time.perf_counter()
    worker.start()
    while worker.is_alive():
        counted += 1
    worker.join()
    return counted, time.perf_counter() - started


def test_render_releases_the_gil():
    # While one thread renders, this one keeps counting in Python about as
    # fast as beside a thread that sleeps. Were the GIL held through the
    # render, it could count only until the renderer took the GIL (one
    # switch interval, 5 ms), a few per cent of the render's time. The
    # render is made long enough (0.2 s or more) for that to show.
    fx = dmfx.Dilatone(fft_size=16384)
    seconds = 12
    for _ in range(6):
        audio = make_signal(2, RATE * seconds)
        counted, elapsed = _count_while(lambda: fx(audio, RATE))
        if elapsed >= 0.2:
            break
        seconds *= 2
    assert elapsed >= 0.2, "the render was too short to tell"
    alone, alone_elapsed = _count_while(lambda: time.sleep(elapsed))
    # On one free core the two threads share it: half the rate.
    assert counted / elapsed > 0.25 * alone / alone_elapsed


def test_render_file_writes_what_the_tool_writes_and_fails_in_its_words(tmp_path):
    audio = make_signal(2, 9000)
    write_wav(tmp_path / "in.wav", audio, RATE)
    status, err = run_tool("dilatone", str(tmp_path / "in.wav"), str(tmp_path / "tool.wav"), "-q", "-s", "fft_size=2048")
    assert status == 0, err
    dmfx.Dilatone(fft_size=2048).render_file(tmp_path / "in.wav", tmp_path / "module.wav")
    np.testing.assert_array_equal(read_wav(tmp_path / "module.wav")[0], read_wav(tmp_path / "tool.wav")[0])

    (tmp_path / "text.wav").write_text("not audio")
    status, err = run_tool("dilatone", str(tmp_path / "text.wav"), str(tmp_path / "never.wav"))
    assert status == 2
    with pytest.raises(RuntimeError) as caught:
        dmfx.Dilatone().render_file(tmp_path / "text.wav", tmp_path / "never.wav")
    assert "dmfx: " + str(caught.value) == err.strip()
    with pytest.raises(ValueError, match="cannot tell the format of"):
        dmfx.Dilatone().render_file(tmp_path / "in.wav", tmp_path / "out.mp3")
    assert not (tmp_path / "never.wav").exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.wav", "module.wav", "text.wav", "tool.wav"]


def test_seed_repeats_the_tools_random_draws(tmp_path):
    # "Random" variance and "Randomize phases" draw from the generator.
    settings = {"variance_type": "Random", "randomize_phases": 1, "fft_size": 1024}
    audio = make_signal(2, 15000)
    write_wav(tmp_path / "in.wav", audio, RATE)
    status, err = run_tool("dilatone", str(tmp_path / "in.wav"), str(tmp_path / "out.wav"), "-q", "--seed", "1234",
                           *[a for k, v in settings.items() for a in ("-s", f"{k}={v}")])
    assert status == 0, err
    fx = dmfx.Dilatone(seed=1234, **settings)
    first = fx(audio, RATE)
    np.testing.assert_array_equal(first, read_wav(tmp_path / "out.wav")[0])
    np.testing.assert_array_equal(fx(audio, RATE), first)  # every call starts from the seed
    assert not np.array_equal(dmfx.Dilatone(seed=1235, **settings)(audio, RATE), first)
    # A stream starts from the seed too.
    parts = [fx.process(audio[:, at:at + 777], RATE) for at in range(0, audio.shape[1], 777)]
    np.testing.assert_array_equal(np.concatenate(parts + [fx.flush()], axis=1), fx(audio, RATE, raw=True))
    for bad in (-1, 2**32, 1.5, True):
        with pytest.raises(ValueError, match="seed needs a whole number"):
            dmfx.Dilatone(seed=bad)


# Issue 22: a stream's state is its own; arrays that look like (frames,
# channels) are refused; render_file keeps its input and existing files; the
# tool's warnings reach Python. Noise throughout.

def noise(channels, frames, seed):
    return (np.random.default_rng(seed).standard_normal((channels, frames)) * 0.1).astype(np.float32)


@pytest.mark.parametrize("name", ["Dilatone", "Modaline"])
def test_whole_array_calls_leave_a_running_stream_alone(name):
    fx = getattr(dmfx, name)()
    stereo = noise(2, 3000, 21)
    parts = [fx.process(stereo[:, :1000], RATE)]
    # A mono signal at another rate, rendered whole between two chunks.
    fx(noise(1, 700, 22)[0], 48000)
    fx(noise(3, 700, 23), 22050, raw=True)
    parts.append(fx.process(stereo[:, 1000:2000]))  # the stream's own rate, not the last call's
    parts.append(fx.process(stereo[:, 2000:]))
    last = fx.flush()
    assert last.shape[0] == 2, last.shape  # the stream's channels, not the mono call's
    parts.append(last)
    np.testing.assert_array_equal(np.concatenate(parts, axis=1), fx(stereo, RATE, raw=True))
    # The mono flag is the stream's too: a 1-D stream flushes 1-D after a 2-D call.
    mono = noise(1, 1500, 24)[0]
    first = fx.process(mono[:600], RATE)
    fx(stereo, RATE)
    rest = fx.process(mono[600:])
    tail = fx.flush()
    assert first.ndim == rest.ndim == tail.ndim == 1
    np.testing.assert_array_equal(np.concatenate([first, rest, tail]), fx(mono, RATE, raw=True))


@pytest.mark.parametrize("frames", [3, 17, 255, 256])
def test_frames_by_channels_arrays_are_refused_not_read_as_channels(frames):
    # What `for blk in soundfile.blocks(f, blocksize=256)` hands out: (frames, channels).
    blocks = noise(2, frames, 25).T
    fx = dmfx.Modaline()
    with pytest.raises(ValueError, match=r"looks like \(frames, channels\): pass audio.T"):
        fx.process(blocks, RATE)
    with pytest.raises(ValueError, match=r"pass audio.T"):
        fx(blocks, RATE)
    assert fx.flush().shape == (0,)  # no stream was started
    # Once a stereo stream runs, the same block is still refused (it is not 2 channels)...
    fx.process(noise(2, 600, 26), RATE)
    with pytest.raises(ValueError, match=r"this stream has 2 channels"):
        fx.process(blocks)
    # ...while a short chunk whose rows are the stream's channels is taken.
    assert fx.process(noise(2, 1, 27)).shape[0] == 2
    assert fx.flush().shape[0] == 2


def test_a_stream_read_in_frames_by_channels_blocks_equals_the_whole():
    audio = noise(2, 5000, 28)
    fx = dmfx.Dilatone(fft_size=1024)
    parts = []
    for at in range(0, audio.shape[1], 256):
        blk = audio[:, at:at + 256].T  # (frames, channels), as soundfile gives
        parts.append(fx.process(blk.T, RATE if at == 0 else None))
    parts.append(fx.flush())
    np.testing.assert_array_equal(np.concatenate(parts, axis=1), fx(audio, RATE, raw=True))


def test_render_file_never_replaces_its_input_or_an_existing_file_unasked(tmp_path):
    audio = noise(2, 9000, 29)
    source, target = tmp_path / "a.wav", tmp_path / "b.wav"
    write_wav(source, audio, RATE)
    original = source.read_bytes()
    fx = dmfx.Dilatone(fft_size=1024)
    status, err = run_tool("dilatone", str(source), str(source), "-q", "-y")
    assert status == 1
    for output in (source, tmp_path / "." / "a.wav"):
        for overwrite in (False, True):
            with pytest.raises(ValueError) as caught:
                fx.render_file(source, output, overwrite=overwrite)
            assert str(caught.value) == f"the output {output} is the input file; choose another name or folder"
    (tmp_path / "link.wav").symlink_to(source)
    with pytest.raises(ValueError, match="is the input file"):
        fx.render_file(source, tmp_path / "link.wav", overwrite=True)
    assert source.read_bytes() == original

    target.write_bytes(b"someone else's file")
    with pytest.raises(FileExistsError, match="b.wav already exists; pass overwrite=True to replace it"):
        fx.render_file(source, target)
    assert target.read_bytes() == b"someone else's file"
    fx.render_file(source, target, overwrite=True)
    status, err = run_tool("dilatone", str(source), str(tmp_path / "tool.wav"), "-q", "-s", "fft_size=1024")
    assert status == 0, err
    np.testing.assert_array_equal(read_wav(target)[0], read_wav(tmp_path / "tool.wav")[0])
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.wav", "b.wav", "link.wav", "tool.wav"]


def tool_warnings(*args):
    status, err = run_tool(*args)
    assert status == 0, err
    return [line[len("dmfx: warning: "):] for line in err.splitlines() if line.startswith("dmfx: warning: ")]


def test_the_tools_warnings_become_dmfx_warnings(tmp_path):
    assert issubclass(dmfx.DmfxWarning, UserWarning)
    # A file cut short (its header states more than it holds) and loud enough to clip in FLAC.
    write_wav(tmp_path / "full.wav", noise(2, 20000, 30), RATE)
    data = (tmp_path / "full.wav").read_bytes()
    (tmp_path / "cut.wav").write_bytes(data[:len(data) - 4 * 2 * 5000])
    loud = dmfx.Modaline(gain=20)
    expected = tool_warnings("modaline", str(tmp_path / "cut.wav"), str(tmp_path / "tool.flac"), "-s", "gain=20")
    assert len(expected) == 2 and "ends early" in expected[0] and "samples clipped" in expected[1], expected
    with pytest.warns(dmfx.DmfxWarning) as caught:
        returned = loud.render_file(tmp_path / "cut.wav", tmp_path / "module.flac")
    got = [str(w.message) for w in caught]
    assert got == [line.replace(str(tmp_path / "tool.flac"), str(tmp_path / "module.flac")) for line in expected]
    assert returned == got
    assert all(w.filename == __file__ for w in caught)  # pointing at the caller's line

    # A float output keeps the peak, with the tool's warning.
    expected = tool_warnings("modaline", str(tmp_path / "full.wav"), str(tmp_path / "tool.wav"), "-s", "gain=20")
    with pytest.warns(dmfx.DmfxWarning, match="exceeds 0 dBFS") as caught:
        loud.render_file(tmp_path / "full.wav", tmp_path / "module.wav")
    assert [str(w.message) for w in caught] == [expected[0].replace("tool.wav", "module.wav")]

    # Users filter them like any warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error", dmfx.DmfxWarning)
        with pytest.raises(dmfx.DmfxWarning, match="ends early"):
            loud.render_file(tmp_path / "cut.wav", tmp_path / "again.flac")
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # any other warning would fail here
        warnings.simplefilter("ignore", dmfx.DmfxWarning)
        loud.render_file(tmp_path / "cut.wav", tmp_path / "quiet.flac")


@pytest.mark.parametrize("fft_size", [512, 1024, 4096])
def test_the_latency_is_removed_exactly(fft_size):
    # At alpha stretch 1 Dilatone passes noise through: output frame t is
    # input frame t, correlated best at lag 0 (white noise decorrelates at
    # any other lag), whatever the FFT size's latency.
    x = noise(1, 44100 * 2, 31)[0]
    y = dmfx.Dilatone(alpha_stretch=1, fft_size=fft_size)(x, RATE)
    assert y.shape[0] >= x.shape[0]
    core = slice(2 * fft_size, x.shape[0] - 2 * fft_size)

    def correlation(lag):
        a, b = x[core], y[core.start + lag:core.stop + lag]
        return float(np.dot(a, b) / np.sqrt(np.dot(a, a) * np.dot(b, b)))

    at_zero = correlation(0)
    assert at_zero > 0.6
    assert all(abs(correlation(lag)) < at_zero for lag in (-3, -2, -1, 1, 2, 3))
