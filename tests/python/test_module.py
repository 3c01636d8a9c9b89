# The dmfx Python module against the dmfx tool: the same samples for the
# same file and settings, the same words for the same mistakes, a stream
# that adds up to one call, and rendering that lets other threads run.
import os
import threading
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


def test_latency_is_two_fft_sizes_less_one_block():
    # Dilatone's output trails by 2N - B for blocks of B frames dividing N/2.
    assert dmfx.Dilatone().latency == 2 * 4096 - dmfx.BLOCK_FRAMES
    assert dmfx.Dilatone(fft_size=1024).latency == 2 * 1024 - dmfx.BLOCK_FRAMES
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


def test_render_releases_the_gil():
    # While one thread renders, this one keeps running Python: with the GIL
    # held through the render it could not count at all until the call returned.
    # Long enough that the render takes a good part of a second.
    audio = make_signal(2, 44100 * 24)
    fx = dmfx.Dilatone(fft_size=16384)
    counted, started = [0], time.perf_counter()
    worker = threading.Thread(target=lambda: fx(audio, RATE))
    worker.start()
    while worker.is_alive():
        counted[0] += 1
    worker.join()
    elapsed = time.perf_counter() - started
    assert elapsed > 0.05, "the render was too short to tell"
    assert counted[0] > 1000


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
