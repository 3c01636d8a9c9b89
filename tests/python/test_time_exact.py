# One promise on every offline path: the same input and settings give the
# same audio, lined up with the input, however the render is cut. Paths:
# dmfx from a file and from standard input, the module on a whole array and
# in chunks. Slicings: the tool's block length (fixed, odd, tiny) and
# automation events that split the effect's calls. Modaline at a dry mix
# returns its input bit for bit while its gain moves; Dilatone's output is
# the same on every path and slicing, and its raw output is that output
# delayed by the latency it reports.
import os
import subprocess
import tempfile

import numpy as np
import pytest

import dmfx
from conftest import read_wav, tool_path, write_wav

RATE = 44100


def noise(channels, frames, seed):
    return (np.random.default_rng(seed).standard_normal((channels, frames)) * 0.2).astype(np.float32)


def tool(args, stdin=None):
    done = subprocess.run([tool_path(), *args], input=stdin, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout


def render_tool_file(effect, audio, args, folder):
    src, dst = os.path.join(folder, "in.wav"), os.path.join(folder, "out.wav")
    write_wav(src, audio, RATE)
    tool([effect, src, dst, "-q", "-y", *args])
    return read_wav(dst)[0]


def render_tool_pipe(effect, audio, args, folder):
    src = os.path.join(folder, "pipe-in.wav")
    write_wav(src, audio, RATE)
    with open(src, "rb") as f:
        out = tool([effect, "-", "-", "-t", "wav", "-q", *args], stdin=f.read())
    dst = os.path.join(folder, "pipe-out.wav")
    with open(dst, "wb") as f:
        f.write(out)
    return read_wav(dst)[0]


def settings_of(args):
    """--set NAME=VALUE pairs as keywords for the module."""
    params = {}
    for flag, value in zip(args[::2], args[1::2]):
        if flag == "--set":
            name, text = value.split("=")
            params[name] = text if name == "fft_size" else float(text)  # a menu by its string
    return params


PATHS = ["tool file", "tool pipe", "module whole", "module chunks"]


def render(path, effect, audio, args, folder, seed):
    if path == "tool file":
        return render_tool_file(effect, audio, args, folder)
    if path == "tool pipe":
        return render_tool_pipe(effect, audio, args, folder)
    fx = getattr(dmfx, effect.capitalize())(**settings_of(args))
    if path == "module whole":
        return fx(audio, RATE)
    # Random chunks through the stream give the raw output; the latency
    # removed, it is the aligned render's start.
    rng = np.random.default_rng(seed)
    pieces, at = [], 0
    while at < audio.shape[1]:
        n = int(rng.integers(1, 3000))
        pieces.append(fx.process(audio[:, at:at + n], RATE))
        at += n
    pieces.append(fx.flush())
    raw = np.concatenate(pieces, axis=1)
    assert raw.shape[1] == audio.shape[1]
    return raw[:, fx.latency:]


def test_modaline_dry_mix_returns_the_input_while_its_gain_moves():
    # Automation needs a file (its length is known); the module takes none.
    audio = noise(2, 3 * RATE, 3)
    moves = ["--set", "wet_dry_mix=0", "--automate", "gain=0:0,1.3:-2,3:-3"]
    with tempfile.TemporaryDirectory() as folder:
        for block in ("512", "441", "64"):
            out = render_tool_file("modaline", audio, [*moves, "--raw", "--block", block], folder)
            assert out.shape == audio.shape
            assert np.array_equal(out.view(np.uint32), audio.view(np.uint32)), f"block {block}"


@pytest.mark.parametrize("fft_size", [0, 3, 7])  # 512, 4096, 65536
def test_dilatone_is_one_render_on_every_path_and_slicing(fft_size):
    n = 512 << fft_size
    audio = noise(1, 2 * n + 3 * 4096 + 777, 5 + fft_size)
    base = ["--set", f"fft_size={n}", "--seed", "7"]
    with tempfile.TemporaryDirectory() as folder:
        reference = render_tool_file("dilatone", audio, base, folder)
        assert np.abs(reference[:, : audio.shape[1]]).max() > 0.01
        for path in PATHS:
            out = render(path, "dilatone", audio, base, folder, fft_size)
            length = min(out.shape[1], reference.shape[1])
            assert length >= audio.shape[1] - (2 * n - 1), path  # the chunks: the raw output, less the latency
            assert np.array_equal(out[:, :length], reference[:, :length]), path
        for block in ("441", "64", "4096"):
            out = render_tool_file("dilatone", audio, [*base, "--block", block], folder)
            assert np.array_equal(out, reference), f"block {block}"
        raw = render_tool_file("dilatone", audio, [*base, "--raw", "--block", "333"], folder)
        latency = dmfx.Dilatone(fft_size=str(n)).latency
        assert latency == 2 * n - 1
        assert np.array_equal(raw[:, latency:], reference[:, : audio.shape[1] - latency])
        assert not raw[:, : n // 2 - 1].any()

        # Automation splits the effect's calls at its events: the same
        # render at every block length.
        moved = [*base, "--automate", "gain=0:0,0.1:-1,0.3:0", "--set", "alpha_stretch=1.2..0.9"]
        first = render_tool_file("dilatone", audio, moved, folder)
        for block in ("441", "64"):
            assert np.array_equal(render_tool_file("dilatone", audio, [*moved, "--block", block], folder), first)
