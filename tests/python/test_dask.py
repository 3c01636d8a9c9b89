# examples/dask_batch.py on a two-worker local cluster: every good file
# rendered with the same samples as the dmfx tool gives, a bad one reported
# while the others finish, nothing half-written left behind.
import os
import subprocess
import sys

import numpy as np

from conftest import ROOT, make_signal, read_wav, run_tool, write_wav

SCRIPT = os.path.join(ROOT, "examples", "dask_batch.py")


def test_two_workers_render_a_folder_like_the_tool(tmp_path):
    inputs, outputs, expected = tmp_path / "in", tmp_path / "out", tmp_path / "expected"
    for folder in (inputs, outputs, expected):
        folder.mkdir()
    shapes = [(1, 30000, 44100), (2, 20000, 48000), (2, 5000, 22050), (1, 1, 44100), (3, 12000, 96000)]
    for i, (channels, frames, rate) in enumerate(shapes):
        write_wav(inputs / f"take{i}.wav", make_signal(channels, frames, seed=i), rate)
    (inputs / "broken.wav").write_bytes(b"RIFF....WAVEnot audio at all")
    settings = ["--preset", "Octave bells", "-s", "number_of_filters=20", "-s", "scale=Fifths"]

    done = subprocess.run([sys.executable, SCRIPT, "modaline", str(inputs), "-o", str(outputs), "--workers", "2",
                           *settings], capture_output=True, text=True, timeout=240)
    assert done.returncode == 2, done.stderr
    assert "broken.wav" in done.stderr
    assert "5 of 6 files done, 1 failed, on 2 workers" in done.stdout

    # Only finished outputs: no temporary file, nothing for the broken input.
    assert sorted(os.listdir(outputs)) == [f"take{i}.wav" for i in range(len(shapes))]
    for i in range(len(shapes)):
        status, err = run_tool("modaline", str(inputs / f"take{i}.wav"), str(expected / f"take{i}.wav"), "-q", *settings)
        assert status == 0, err
        want, want_rate = read_wav(expected / f"take{i}.wav")
        got, got_rate = read_wav(outputs / f"take{i}.wav")
        assert got_rate == want_rate == shapes[i][2]
        np.testing.assert_array_equal(got, want)


def test_bad_settings_stop_before_any_task(tmp_path):
    write_wav(tmp_path / "a.wav", np.zeros((1, 100), np.float32), 44100)
    done = subprocess.run([sys.executable, SCRIPT, "dilatone", str(tmp_path / "a.wav"), "-o", str(tmp_path),
                           "-s", "alpha_strech=1"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert 'unknown parameter "alpha_strech" (did you mean "Alpha stretch", alpha_stretch?)' in done.stderr
