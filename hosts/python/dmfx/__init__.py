"""The Dilatone and Modaline audio effects for numpy arrays.

    import dmfx
    fx = dmfx.Modaline(scale="Dorian scale", preset="Octave bells")
    out = fx(audio, 48000)   # audio: (frames,) or (channels, frames)

Each call renders on the engine of the ``dmfx`` command-line tool: the
output lines up with the input (the effect's latency removed) and carries
the effect's tail, sample for sample what ``dmfx EFFECT IN OUT`` writes for
the same samples and settings; ``raw=True`` gives exactly the input's length
with no latency removed (``--raw``). Rendering releases the GIL, so several
threads render at once.

Arrays: 1-D audio is one channel; 2-D audio is always (channels, frames).
An array with more rows than columns (more channels than frames) is
refused with a ValueError, because that is what (frames, channels) audio
looks like (a soundfile block of 256 stereo frames is (256, 2)): pass
``audio.T``. The one exception is a chunk of a running stream whose rows
are the stream's channels (a short last chunk).

The tool's warnings (a truncated input file, clipped samples) come as
Python warnings of the category ``dmfx.DmfxWarning``, a UserWarning, which
``warnings.simplefilter("ignore", dmfx.DmfxWarning)`` silences and
``warnings.simplefilter("error", dmfx.DmfxWarning)`` turns into errors.
"""

import difflib as _difflib
import inspect as _inspect
import os as _os
import re as _re
import warnings as _warnings

import numpy as _np

from . import _dmfx

__all__ = ["effect", "effects", "partial_files", "Effect", "Chain", "Parameter", "DmfxWarning", "BLOCK_FRAMES"]

BLOCK_FRAMES = _dmfx.BLOCK_FRAMES  # frames per render call, as the tool's default --block
__version__ = _dmfx.VERSION


class DmfxWarning(UserWarning):
    """A warning the dmfx tool prints (``dmfx: warning: ...``), raised by
    render_file: a truncated input, samples clipped or beyond full scale."""


# The temporary file a render writes beside its output until it renames it
# into place: "." + the output's name + ".dmfx-" + six characters (mkstemp).
_PARTIAL = _re.compile(r"\.(?P<name>.+)\.dmfx-[A-Za-z0-9]{6}")


def partial_files(output):
    """The temporary files that renders of ``output`` (by render_file or the
    dmfx tool) left beside it when they were killed before completing:
    hidden files named ``.NAME.dmfx-XXXXXX`` in the output's folder. A render
    that ends, well or badly, removes its own; only a killed process (a
    worker lost with its files half-written) leaves one. Remove them once no
    render of that output is running."""
    output = _os.fspath(output)
    folder, name = _os.path.split(_os.path.abspath(output))
    try:
        names = _os.listdir(folder)
    except OSError:
        return []
    return sorted(_os.path.join(folder, n) for n in names
                  if (m := _PARTIAL.fullmatch(n)) is not None and m.group("name") == name)


class Parameter:
    """One parameter: name and symbol (what you pass as a keyword), unit,
    range, default, menu (value strings, empty for a plain number) and a
    sentence on what it does to the sound."""

    __slots__ = ("name", "symbol", "unit", "min", "max", "default", "menu", "comment")

    def __init__(self, d):
        for key in self.__slots__:
            setattr(self, key, d[key])

    @property
    def range(self):
        return (self.min, self.max)

    def __repr__(self):
        extra = f", menu={self.menu!r}" if self.menu else ""
        return (f"Parameter({self.symbol!r}, name={self.name!r}, unit={self.unit!r}, "
                f"range=({self.min:g}, {self.max:g}), default={self.default:g}{extra})")


def _text(symbol, value):
    """A keyword's value as the tool's NAME=VALUE text reads it."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, _np.bool_)):
        return "1" if value else "0"
    if isinstance(value, (int, _np.integer)):
        return str(int(value))
    if isinstance(value, (float, _np.floating)):
        return repr(float(value))
    raise TypeError(f"{symbol} needs a number or one of its menu strings, not {type(value).__name__}")


def _planar(audio):
    """(channels, frames) float32, C-ordered, and whether the input was 1-D."""
    if not isinstance(audio, _np.ndarray):
        audio = _np.asarray(audio)
    if audio.dtype.kind != "f":
        raise TypeError(f"audio must hold floating-point samples (float16, float32 or float64), not {audio.dtype}")
    # Values beyond float32's range become infinite here and are refused
    # with the others that are not finite.
    with _np.errstate(over="ignore"):
        if audio.ndim == 1:
            return _np.ascontiguousarray(audio[_np.newaxis, :], dtype=_np.float32), True
        if audio.ndim == 2:
            return _np.ascontiguousarray(audio, dtype=_np.float32), False
    raise ValueError(f"audio must be shaped (frames,) or (channels, frames), not {audio.shape}")


def _shaped(out, mono):
    return out[0] if mono else out


def _warn(lines, stacklevel):
    for line in lines:
        _warnings.warn(line, DmfxWarning, stacklevel=stacklevel + 1)


class Effect:
    """An effect with its settings. Subclasses (dmfx.Dilatone, dmfx.Modaline)
    name the effect; keywords set parameters by symbol (or name), menu
    parameters take one of their strings or its index; ``preset`` starts
    from one of the effect's presets, the keywords apply on top of it;
    ``seed`` makes the random modes repeatable: every call (and every
    stream) draws the sequence ``dmfx --seed`` draws for one file. Seeded
    renders take turns in the effect's calls (the C library's generator is
    one per process); unseeded ones run freely and draw a new sequence."""

    name = None

    def __init__(self, preset=None, seed=None, **params):
        if self.name is None:
            raise TypeError("use one of the effects: " + ", ".join(c.__name__ for c in _classes.values()))
        if seed is not None and (isinstance(seed, bool) or not isinstance(seed, (int, _np.integer))
                                 or not 0 <= int(seed) <= 0xFFFFFFFF):
            raise ValueError(f"seed needs a whole number from 0 to 4294967295, not {seed!r}")
        object.__setattr__(self, "_engine", _dmfx.Engine(
            self.name, preset, [(k, _text(k, v)) for k, v in params.items()], None if seed is None else int(seed)))
        # Where .latency is measured: the last rate and channels a call or a stream used.
        # (A stream's own rate and channels live with the stream, in the engine.)
        self._last_rate = None
        self._last_channels = 1

    def set(self, **params):
        """Changes parameters; a running stream takes them from its next block."""
        self._engine.set([(k, _text(k, v)) for k, v in params.items()])

    @property
    def parameters(self):
        return [Parameter(d) for d in self._engine.parameters()]

    def values(self):
        """Every parameter's current value by symbol: menus as their
        strings, switches as bools, counts as ints."""
        return {p["symbol"]: _value(p, v)
                for p, (_, v) in zip(_info[self.name]["parameters"], self._engine.values())}

    def __getattr__(self, name):
        # Only called for names the class does not have: a typo.
        raise AttributeError(_unknown(type(self), name)) from None

    def __setattr__(self, name, value):
        if name.startswith("_") or hasattr(type(self), name):
            object.__setattr__(self, name, value)
        else:
            raise AttributeError(_unknown(type(self), name))

    def __reduce__(self):
        # The settings, not the engine: unpickled or copied, an effect is a
        # new one with the same values (and seed), and no stream.
        return (_rebuild, (self.name, self._engine.seed(), self._settings()))

    def __copy__(self):
        return _rebuild(self.name, self._engine.seed(), self._settings())

    def __deepcopy__(self, memo):
        return self.__copy__()

    def _settings(self):
        """Every value as NAME=VALUE text that reads back exactly."""
        return [(sym, repr(float(v))) for sym, v in self._engine.values()]

    @property
    def latency(self):
        """Frames by which the raw output trails the input, with these
        settings, at the last sample rate used (48000 Hz before any)."""
        return self._engine.latency(float(self._last_rate or 48000), self._last_channels)

    @property
    def tail(self):
        """Frames the effect rings on after its input ends, as it reports
        them with these settings at the last sample rate used (48000 Hz
        before any): the most a render appends after the input's length."""
        return self._engine.tail(float(self._last_rate or 48000), self._last_channels)

    def __call__(self, audio, sample_rate, raw=False):
        """Renders audio shaped (frames,) or (channels, frames), any float
        dtype, into float32 of the same rank: lined up with the input and
        with its tail, or, with raw=True, exactly the input's length. A
        2-D array with more rows than columns is refused (pass audio.T for
        (frames, channels) audio). A stream in progress (process()) is
        left as it is."""
        planar, mono = _planar(audio)
        out = self._engine.render(planar, float(sample_rate), bool(raw))
        self._last_rate, self._last_channels = float(sample_rate), planar.shape[0]
        return _shaped(out, mono)

    def render_file(self, input, output, raw=False, overwrite=False):
        """Renders one audio file into another as ``dmfx EFFECT INPUT
        OUTPUT`` does: the output's extension picks its format, and it
        appears (by rename from a temporary file beside it) only once
        complete. Like the tool, it refuses an output that is the input
        (ValueError) and replaces an existing output only with
        ``overwrite=True`` (``-y``; otherwise FileExistsError, also when
        the file appears while rendering). The tool's warnings (a truncated
        input, clipped samples) come as ``dmfx.DmfxWarning``, and are also
        returned, a list of their lines (empty when there were none: a
        thread-safe way to collect them). Raises RuntimeError with the
        tool's words when the render fails."""
        lines = self._engine.render_file(_os.fspath(input), _os.fspath(output), bool(raw), bool(overwrite))
        _warn(lines, stacklevel=2)
        return list(lines)

    def process(self, block, sample_rate=None):
        """Streams chunked input, shaped as for a call. The effect renders
        the stream in blocks of BLOCK_FRAMES frames, as a call on the whole
        signal does (its output can depend on the block length), so this
        returns the raw output of every block this chunk completes (possibly
        none, possibly more frames than the chunk), and flush() the rest.
        For any chunking, the outputs of process() and flush() concatenated
        equal ``fx(whole, sample_rate, raw=True)``. sample_rate is needed on
        the first chunk of a stream and may be left out after. The stream's
        rate and channels are its own: whole-array calls in between do not
        change them. A chunk with more rows than columns is taken only when
        its rows are the running stream's channels (see the module's note
        on arrays). The output is raw: set(fft_size=...) on a running
        Dilatone stream changes its latency from the next block on (the
        effect drops the audio it held at the old size), and .latency then
        tells the new one."""
        planar, mono = _planar(block)
        out = self._engine.process(planar, None if sample_rate is None else float(sample_rate), mono)
        if sample_rate is not None:
            self._last_rate, self._last_channels = float(sample_rate), planar.shape[0]
        return _shaped(out, mono)

    def flush(self):
        """Ends the stream: the output of its last, partial block (the
        input padded with zeros, as at the end of a file), shaped as the
        stream's last chunk was. The next process() starts a new stream."""
        out, mono = self._engine.flush()
        if mono is None:
            return _np.zeros(0, dtype=_np.float32)
        return _shaped(out, mono)

    def reset(self):
        """Drops the stream and what it holds, and the instance kept from
        earlier calls (its memory is given back): the next process() or
        call starts as a new instance."""
        self._engine.reset()

    def __repr__(self):
        changed = [f"{p['symbol']}={_value(p, v)!r}"
                   for p, (_, v) in zip(_info[self.name]["parameters"], self._engine.values())
                   if v != _np.float32(p["default"])]
        seed = self._engine.seed()
        if seed is not None:
            changed.append(f"seed={seed}")
        return f"dmfx.{type(self).__name__}({', '.join(changed)})"


def _value(p, v):
    """A stored value as Python shows it."""
    if p["menu"]:
        return p["menu"][int(v)]
    if p["unit"] == "boolean":
        return bool(v)
    if p["unit"] == "indexed":
        return int(v)
    # The shortest decimal that reads back as the stored float32 (261.63,
    # not 261.6300048828125).
    return float(str(_np.float32(v)))


def _unknown(cls, name):
    symbols = [p["symbol"] for p in _info[cls.name]["parameters"]] if cls.name else []
    close = _difflib.get_close_matches(name, symbols, n=1)
    hint = f" (did you mean {close[0]!r}?)" if close else ""
    return f"{cls.__name__!r} has no parameter or attribute {name!r}{hint}"


def _rebuild(name, seed, settings):
    fx = _classes[name](seed=seed)
    fx._engine.set(settings)
    return fx


class Chain:
    """Effects one after another, called like one effect: ``Chain([a, b])(x,
    rate)`` is ``b(a(x, rate), rate)`` sample for sample (each lines up its
    own output and adds its tail), and raw=True is ``b(a(x, rate, raw=True),
    rate, raw=True)``. process()/flush() stream through every effect; the
    pieces concatenated equal the raw call. ``latency`` and ``tail`` are the
    sums of the effects' latencies and tails. The effects are the chain's own (a list you can
    change with ``chain.effects``), not copies."""

    def __init__(self, effects):
        effects = list(effects)
        for fx in effects:
            if not isinstance(fx, (Effect, Chain)):
                raise TypeError(f"a Chain holds dmfx effects, not {type(fx).__name__}")
        self.effects = effects

    def __call__(self, audio, sample_rate, raw=False):
        for fx in self.effects:
            audio = fx(audio, sample_rate, raw=raw)
        return audio

    def process(self, block, sample_rate=None):
        for fx in self.effects:
            block = fx.process(block, sample_rate)
        return block

    def flush(self):
        out = None
        for fx in self.effects:
            if out is None:
                out = fx.flush()
                continue
            if out.size:
                head = fx.process(out)
                tail = fx.flush()
                out = _np.concatenate([head, tail], axis=-1) if head.size or tail.size else head
            else:
                out = fx.flush()
        return _np.zeros(0, dtype=_np.float32) if out is None else out

    def reset(self):
        for fx in self.effects:
            fx.reset()

    @property
    def latency(self):
        """Frames by which the raw output trails the input: every effect's, summed."""
        return sum(fx.latency for fx in self.effects)

    @property
    def tail(self):
        """Frames the chain can ring on after its input ends: every effect's tail, summed."""
        return sum(fx.tail for fx in self.effects)

    def __len__(self):
        return len(self.effects)

    def __iter__(self):
        return iter(self.effects)

    def __repr__(self):
        return f"dmfx.Chain([{', '.join(repr(fx) for fx in self.effects)}])"


_info = {d["name"]: d for d in _dmfx.effects()}
_classes = {}


def effect(name, preset=None, seed=None, **params):
    """An effect by its name ("dilatone", "modaline"), as the tool takes it."""
    return _classes[_dmfx.effect_name(name)](preset=preset, seed=seed, **params)


def effects():
    """The effects: name, display_name, summary, comment, parameters, presets (names)."""
    return [dict(d, parameters=[Parameter(p) for p in d["parameters"]], presets=[label for label, _ in d["presets"]])
            for d in _info.values()]


def _describe(p):
    """One parameter's line for help(): range or menu, unit, default."""
    if p["menu"]:
        what = "one of " + ", ".join(repr(m) for m in p["menu"]) + f" (or its index 0 to {len(p['menu']) - 1})"
        default = repr(p["menu"][int(p["default"])])
    elif p["unit"] == "boolean":
        what, default = "True or False", repr(bool(p["default"]))
    else:
        unit = "" if p["unit"] in ("", "indexed", "generic") else " " + p["unit"]
        what, default = f"{p['min']:g} to {p['max']:g}{unit}", f"{p['default']:g}"
    return f"{p['name']}: {what}; default {default}. {p['comment']}".rstrip()


def _attribute(p):
    symbol = p["symbol"]

    def get(self):
        return self.values()[symbol]

    def set(self, value):
        self._engine.set([(symbol, _text(symbol, value))])

    return property(get, set, doc=_describe(p))


def _doc(d):
    lines = [d["comment"], "", "Parameters (keywords and attributes):"]
    for p in d["parameters"]:
        lines.append(f"  {p['symbol']} -- {_describe(p)}")
    if d["presets"]:
        lines += ["", "Presets (preset=NAME; keywords apply on top):"]
        for label, values in d["presets"]:
            lines.append(f"  {label!r}: " + ", ".join(f"{k}={v:g}" for k, v in values))
    return "\n".join(lines)


def _signature(d):
    P = _inspect.Parameter
    params = [P("preset", P.POSITIONAL_OR_KEYWORD, default=None), P("seed", P.POSITIONAL_OR_KEYWORD, default=None)]
    for p in d["parameters"]:
        default = p["menu"][int(p["default"])] if p["menu"] else p["default"]
        params.append(P(p["symbol"], P.KEYWORD_ONLY, default=default))
    return _inspect.Signature(params)


for _name, _d in _info.items():
    _ns = {"name": _name, "__doc__": _doc(_d), "__signature__": _signature(_d),
           # Each preset's values as the effect shows them (menus as strings).
           "presets": {label: {k: _value(next(p for p in _d["parameters"] if p["symbol"] == k), v)
                               for k, v in values}
                       for label, values in _d["presets"]}}
    for _p in _d["parameters"]:
        _ns[_p["symbol"]] = _attribute(_p)
    _cls = type(_d["display_name"], (Effect,), _ns)
    _cls.__module__ = __name__
    _classes[_name] = _cls
    globals()[_d["display_name"]] = _cls
    __all__.append(_d["display_name"])
