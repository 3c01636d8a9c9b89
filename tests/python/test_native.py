# Parameters as attributes, repr, help, presets with keywords, menu
# indices, pickle and copy, and Chain.
import copy
import os
import pickle
import pydoc
import tempfile

import numpy as np
import pytest

import dmfx
from conftest import make_signal, read_wav, run_tool, write_wav

RATE = 44100


@pytest.fixture(scope="module")
def stereo():
    return make_signal(2, RATE // 2, seed=7)


def test_attributes_read_write_and_render_as_keywords(stereo):
    fx = dmfx.Dilatone()
    assert fx.alpha_stretch == 2.0 and fx.fft_size == "4096" and fx.randomize_phases is False
    fx.alpha_stretch = 1.2
    fx.fft_size = "1024"
    assert fx.alpha_stretch == pytest.approx(1.2) and fx.fft_size == "1024"
    expected = dmfx.Dilatone(alpha_stretch=1.2, fft_size="1024")(stereo, RATE)
    assert np.array_equal(fx(stereo, RATE), expected)
    assert not np.array_equal(expected, dmfx.Dilatone()(stereo, RATE))


@pytest.mark.parametrize("name, value, error, message", [
    ("alpha_stretch", 7, ValueError, '"Alpha stretch" must be from 0.01 to 5, not 7'),
    ("fft_size", "4000", ValueError, 'has no value "4000"'),
    ("number_of_filters", 36.5, ValueError, "needs a whole number"),
    ("alpha_strech", 1, AttributeError, "did you mean 'alpha_stretch'"),
    ("gian", 1, AttributeError, "did you mean 'gain'"),
])
def test_attribute_errors_name_what_works(name, value, error, message):
    fx = dmfx.Modaline() if name in ("number_of_filters", "gian") else dmfx.Dilatone()
    before = repr(fx)
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        setattr(fx, name, value)
    assert repr(fx) == before
    with pytest.raises(AttributeError, match="did you mean"):
        getattr(fx, "alpha_strech" if isinstance(fx, dmfx.Dilatone) else "gian")


def test_repr_shows_changed_values_and_reads_back():
    assert repr(dmfx.Dilatone()) == "dmfx.Dilatone()"
    fx = dmfx.Modaline(gain=-3, scale="Octaves", number_of_filters=12, seed=5)
    assert repr(fx) == "dmfx.Modaline(scale='Octaves', number_of_filters=12, gain=-3.0, seed=5)"
    again = eval(repr(fx), {"dmfx": dmfx})
    assert again.values() == fx.values()


def test_help_lists_every_parameter_with_range_default_and_menu():
    text = pydoc.render_doc(dmfx.Dilatone, renderer=pydoc.plaintext)
    for p in dmfx.Dilatone().parameters:
        assert p.symbol in text
    assert "0.01 to 5" in text and "'512', '1024'" in text and "default '4096'" in text
    assert "(or its index 0 to 7)" in text
    assert "Gentle shimmer" in text
    assert "fft_size='4096'" in str(pydoc.inspect.signature(dmfx.Dilatone))


# "Octave bells" as the catalogue writes it.
OCTAVE_BELLS = {"fundamental_frequency": 261.63, "interpolation_time": 0.0, "scale": "Octaves",
                "number_of_filters": 8, "bandwidth": 8.0, "filter_type": "Biquad", "gain": 9.0}


def test_presets_visible_and_keywords_apply_on_top(stereo):
    assert dmfx.Modaline.presets["Octave bells"] == OCTAVE_BELLS
    assert set(dmfx.Modaline.presets) == {"Minor-triad choir", "Long constant-gain drone", "Octave bells",
                                          "Whole-tone haze", "Dorian resonator"}
    fx = dmfx.Modaline(preset="Octave bells", fundamental_frequency=220)
    assert fx.values() == {**dmfx.Modaline().values(), **OCTAVE_BELLS, "fundamental_frequency": 220.0}
    by_hand = dmfx.Modaline(**{**OCTAVE_BELLS, "fundamental_frequency": 220})
    out = fx(stereo, RATE)
    assert np.array_equal(out, by_hand(stereo, RATE))


def test_readme_example_is_audible():
    noise = (np.random.default_rng(3).standard_normal((2, 48000)) * 0.1).astype(np.float32)  # -20 dBFS RMS
    out = dmfx.Modaline(preset="Octave bells", fundamental_frequency=220)(noise, 48000)
    assert 20 * np.log10(np.abs(out).max()) > -12


def test_tool_help_prints_preset_values():
    import subprocess
    from conftest import tool_path
    text = subprocess.run([tool_path(), "modaline", "--help"], capture_output=True, text=True, timeout=60).stdout
    assert ('fundamental_frequency=261.63, interpolation_time=0, scale="Octaves", number_of_filters=8, '
            'bandwidth=8, filter_type="Biquad", gain=9') in text


@pytest.mark.parametrize("value", [3, "3", 3.0, "4096", 4096, np.int64(3)])
def test_menu_index_and_string_are_the_same(value):
    assert dmfx.Dilatone(fft_size=value).fft_size == "4096"


@pytest.mark.parametrize("value, message", [(8, 'has no value "8"'), (-1, 'has no value "-1"'),
                                            (2.5, 'has no value "2.5"')])
def test_menu_refuses_other_numbers(value, message):
    with pytest.raises(ValueError, match=message):
        dmfx.Dilatone(fft_size=value)


def test_tool_takes_menu_index_as_its_string():
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.wav")
        write_wav(src, make_signal(1, 20000, seed=4), RATE)
        outs = []
        for value in ("3", "4096"):
            out = os.path.join(tmp, f"out{value}.wav")
            status, err = run_tool("dilatone", src, out, "--set", f"fft_size={value}", "--set", "alpha_stretch=1.3", "-q")
            assert status == 0, err
            outs.append(read_wav(out)[0])
        status, _ = run_tool("dilatone", src, os.path.join(tmp, "x.wav"), "--set", "fft_size=1", "-q")
        assert status == 0
        assert np.array_equal(outs[0], outs[1])
        assert np.array_equal(outs[0], dmfx.Dilatone(fft_size="4096", alpha_stretch=1.3)(read_wav(src)[0], RATE))


@pytest.mark.parametrize("clone", [lambda fx: pickle.loads(pickle.dumps(fx)), copy.copy, copy.deepcopy])
def test_pickle_and_copy_make_independent_effects(clone, stereo):
    fx = dmfx.Dilatone(alpha_stretch=1.3, variance_type="Random", beta_stretch_variance=0.4, seed=11)
    expected = fx(stereo, RATE)
    twin = clone(fx)
    assert repr(twin) == repr(fx)
    assert np.array_equal(twin(stereo, RATE), expected)
    twin.alpha_stretch = 0.7
    assert fx.alpha_stretch == pytest.approx(1.3)
    assert np.array_equal(fx(stereo, RATE), expected)


def _double(fx):
    return fx(np.zeros(64, dtype=np.float32) + 0.1, RATE)


def test_pickled_effects_render_in_a_process_pool(stereo):
    import multiprocessing
    fx = dmfx.Modaline(preset="Dorian resonator", gain=-2)
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        assert np.array_equal(pool.apply(_double, (fx,)), _double(fx))


def _pair():
    return dmfx.Dilatone(alpha_stretch=1.4, fft_size="1024"), dmfx.Modaline(preset="Octave bells", gain=0)


@pytest.mark.parametrize("raw", [False, True])
def test_chain_equals_nesting_by_hand(stereo, raw):
    a, b = _pair()
    by_hand = b(a(stereo, RATE, raw=raw), RATE, raw=raw)
    chain = dmfx.Chain(_pair())
    assert np.array_equal(chain(stereo, RATE, raw=raw), by_hand)
    assert chain.latency == a.latency + b.latency > 0
    two = dmfx.Chain([dmfx.Dilatone(), dmfx.Dilatone(fft_size="1024")])
    assert two.latency == dmfx.Dilatone().latency + dmfx.Dilatone(fft_size="1024").latency
    assert chain.tail == a.tail + b.tail and b.tail > 0
    # The rendered tail never runs past what the effects report.
    assert by_hand.shape[1] <= stereo.shape[1] + (0 if raw else chain.tail)


def test_chain_streams_as_the_raw_call(stereo):
    a, b = _pair()
    expected = b(a(stereo, RATE, raw=True), RATE, raw=True)
    chain = dmfx.Chain(_pair())
    pieces, start = [], 0
    for size in (3, 1, 700, 4096, 333, 10000):
        pieces.append(chain.process(stereo[:, start:start + size], RATE if start == 0 else None))
        start += size
    pieces.append(chain.process(stereo[:, start:]))
    pieces.append(chain.flush())
    assert np.array_equal(np.concatenate(pieces, axis=1), expected)
    with pytest.raises(TypeError):
        dmfx.Chain([a, "reverb"])


def _literal(node):
    """The strings of a Literal[...] inside an annotation (first one found)."""
    import ast
    for n in ast.walk(node):
        if isinstance(n, ast.Subscript) and getattr(n.value, "id", "") == "Literal":
            elts = n.slice.elts if isinstance(n.slice, ast.Tuple) else [n.slice]
            return [e.value for e in elts]
    return None


def test_stub_matches_the_catalogue():
    import ast
    folder = os.path.dirname(dmfx.__file__)
    assert os.path.exists(os.path.join(folder, "py.typed"))
    with open(os.path.join(folder, "__init__.pyi")) as f:
        tree = ast.parse(f.read())
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    for d in dmfx.effects():
        cls = classes[d["display_name"]]
        init = next(n for n in cls.body if isinstance(n, ast.FunctionDef) and n.name == "__init__")
        symbols = [p.symbol for p in d["parameters"]]
        assert [a.arg for a in init.args.kwonlyargs] == symbols
        assert _literal(init.args.args[1].annotation) == d["presets"]
        getters = {n.name: n for n in cls.body if isinstance(n, ast.FunctionDef)
                   and any(getattr(dec, "id", "") == "property" for dec in n.decorator_list)}
        assert list(getters) == symbols
        setters = {n.name: n for n in cls.body if isinstance(n, ast.FunctionDef) and n.decorator_list
                   and isinstance(n.decorator_list[0], ast.Attribute)}
        for p, arg in zip(d["parameters"], init.args.kwonlyargs):
            for annotation in (getters[p.symbol].returns, arg.annotation, setters[p.symbol].args.args[1].annotation):
                assert _literal(annotation) == (p.menu or None), p.symbol
    assert {"Effect", "Chain", "Parameter", "DmfxWarning"} <= set(classes)


@pytest.mark.parametrize("name", ["Dilatone", "Modaline"])
def test_an_effect_rendering_again_sounds_like_a_new_one(name):
    # One effect object keeps its instance and buffers from call to call;
    # each call must still equal a new object's with the same values, after
    # calls at other settings, rates, channel counts, raw or not, and lengths.
    cls = getattr(dmfx, name)
    rng = np.random.default_rng(11)
    fx = cls(seed=3)
    settings = {
        "Dilatone": [dict(fft_size="512", variance_type="Random", randomize_phases=True),
                     dict(fft_size="2048", alpha_stretch=1.4, variance_type="LFO"),
                     dict(fft_size="1024", gain=-6.0, variance_type="Link amplitude")],
        "Modaline": [dict(filter_type="Comb", fundamental_frequency=80.0, interpolation_time=0.5),
                     dict(filter_type="Butterworth", fundamental_frequency=300.0, number_of_filters=40),
                     dict(filter_type="Second-order bandpass", scale="Dorian scale", bandwidth=60.0)],
    }[name]
    calls = [(0, 44100, 2, 9000, False), (1, 44100, 2, 3000, True), (2, 48000, 1, 7000, False),
             (0, 48000, 1, 12000, False), (1, 44100, 1, 1, False), (2, 44100, 2, 20000, True)]
    for i, (which, rate, channels, frames, raw) in enumerate(calls):
        if i == 3:
            fx.reset()  # gives the kept instances back; the next call makes one anew
        fx.set(**settings[which])
        audio = (rng.standard_normal((channels, frames)) * 0.2).astype(np.float32)
        expected = cls(seed=3, **fx.values())(audio, rate, raw=raw)
        got = fx(audio, rate, raw=raw)
        assert got.shape == expected.shape and np.array_equal(got, expected), (which, rate, channels, frames, raw)
