# Shared by the Python tests: the dmfx tool to compare with, and 32-bit
# float WAV files written and read here (not through the module under test).
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def tool_path():
    path = os.environ.get("DMFX", os.path.join(ROOT, "build", "release", "hosts", "cli", "dmfx"))
    if not os.access(path, os.X_OK):
        pytest.skip(f"the dmfx tool is not built at {path} (set DMFX)")
    return path


@pytest.fixture(scope="session")
def dmfx_tool():
    return tool_path()


def write_wav(path, planar, sample_rate):
    """planar: (channels, frames) float32 -> IEEE float WAV."""
    planar = np.asarray(planar, dtype=np.float32)
    channels, frames = planar.shape
    data = np.ascontiguousarray(planar.T).astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, sample_rate, sample_rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """A 32-bit float WAV (plain or extensible) -> ((channels, frames) float32, rate)."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", path
    pos, channels, rate, data = 12, None, None, None
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            code, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if code == 0xFFFE:
                code = struct.unpack("<H", body[24:26])[0]
            assert code == 3 and bits == 32, f"{path}: not 32-bit float"
        elif tag == b"data":
            data = body
        pos += 8 + size + (size & 1)
    samples = np.frombuffer(data, dtype="<f4").astype(np.float32)
    return samples.reshape(-1, channels).T.copy(), rate


def run_tool(*args):
    """(exit status, stderr) of the dmfx tool."""
    done = subprocess.run([tool_path(), *args], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stderr


def make_signal(channels, frames, seed=1):
    """Noise with a decaying tone: sound the effects do something with."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / 44100.0
    tone = 0.4 * np.sin(2 * np.pi * 330.0 * t) * np.exp(-3 * t)
    return (rng.standard_normal((channels, frames)) * 0.05 + tone).astype(np.float32)


sys.path.insert(0, HERE)
