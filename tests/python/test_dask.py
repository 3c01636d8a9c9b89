# examples/dask_batch.py on a two-worker local cluster: every good file
# rendered with the same samples as the dmfx tool gives, a bad one reported
# while the others finish, nothing half-written left behind; two batches on
# one scheduler at once, each with its own renders; a worker killed
# mid-file, named, counted and cleaned up after. Every run is bounded in time.
import os
import re
import subprocess
import sys
import time

import numpy as np
import pytest

from conftest import ROOT, make_signal, read_wav, run_tool, write_wav

SCRIPT = os.path.join(ROOT, "examples", "dask_batch.py")


def noise(channels, frames, seed):
    return (np.random.default_rng(seed).standard_normal((channels, frames)) * 0.1).astype(np.float32)


@pytest.fixture
def scheduler(request):
    """A two-worker local cluster of processes with the test hooks
    (dask_hooks.py); its address. Marked `allowed_failures(n)`: how many
    times a task may lose its worker before it fails."""
    import dask
    from dask.distributed import Client, LocalCluster

    from dask_hooks import RenderHooks

    marker = request.node.get_closest_marker("allowed_failures")
    config = {"distributed.scheduler.allowed-failures": marker.args[0]} if marker else {}
    with dask.config.set(config):
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                               silence_logs=50)
        client = Client(cluster)
        try:
            client.register_worker_plugin(RenderHooks())
            yield cluster.scheduler_address
        finally:
            client.close()
            cluster.close()


def expect_tool_output(source, output, settings, scratch):
    status, err = run_tool("modaline", str(source), str(scratch), "-q", "-y", *settings)
    assert status == 0, err
    np.testing.assert_array_equal(read_wav(output)[0], read_wav(scratch)[0])


def test_two_workers_render_a_folder_like_the_tool(tmp_path):
    inputs, outputs, expected = tmp_path / "in", tmp_path / "out", tmp_path / "expected"
    for folder in (inputs, outputs, expected):
        folder.mkdir()
    shapes = [(1, 30000, 44100), (2, 20000, 48000), (2, 5000, 22050), (1, 1, 44100), (3, 12000, 96000)]
    for i, (channels, frames, rate) in enumerate(shapes):
        write_wav(inputs / f"take{i}.wav", make_signal(channels, frames, seed=i), rate)
    (inputs / "broken.wav").write_bytes(b"RIFF....WAVEnot audio at all")
    # What an earlier run killed mid-file left: removed when the batch starts.
    (outputs / ".take1.wav.dmfx-Ab12Cd").write_bytes(b"RIFF half a file")
    settings = ["--preset", "Octave bells", "-s", "number_of_filters=20", "-s", "scale=Fifths"]

    done = subprocess.run([sys.executable, SCRIPT, "modaline", str(inputs), "-o", str(outputs), "--workers", "2",
                           *settings], capture_output=True, text=True, timeout=240)
    assert done.returncode == 2, done.stderr
    assert "broken.wav" in done.stderr
    assert re.search(r"^5 of 6 files done, 1 failed, on [12] workers? in .*; live workers: tcp://\S+, tcp://\S+$",
                     done.stdout, re.M), done.stdout
    # Every file, done or failed, counted once as it settles.
    counts = re.findall(r" \[(\d+)/6\]$", done.stdout + done.stderr, re.M)
    assert sorted(map(int, counts)) == list(range(1, 7)), (done.stdout, done.stderr)

    # Only finished outputs: no temporary file, nothing for the broken input.
    assert sorted(os.listdir(outputs)) == [f"take{i}.wav" for i in range(len(shapes))]
    for i in range(len(shapes)):
        status, err = run_tool("modaline", str(inputs / f"take{i}.wav"), str(expected / f"take{i}.wav"), "-q", *settings)
        assert status == 0, err
        want, want_rate = read_wav(expected / f"take{i}.wav")
        got, got_rate = read_wav(outputs / f"take{i}.wav")
        assert got_rate == want_rate == shapes[i][2]
        np.testing.assert_array_equal(got, want)


def test_progress_shows_dasks_bar_in_place_of_the_file_lines(tmp_path):
    (tmp_path / "out").mkdir()
    for i in range(3):
        write_wav(tmp_path / f"a{i}.wav", noise(2, 8000, 80 + i), 44100)
    (tmp_path / "broken.wav").write_bytes(b"RIFF....WAVEnot audio at all")
    sources = [str(tmp_path / f"a{i}.wav") for i in range(3)] + [str(tmp_path / "broken.wav")]
    done = subprocess.run([sys.executable, SCRIPT, "modaline", *sources, "-o", str(tmp_path / "out"), "--workers", "2",
                           "--progress"], capture_output=True, text=True, timeout=240)
    assert done.returncode == 2, done.stderr
    # (Dask's bar stops short of 100% at a failed task.)
    assert "% Completed |" in done.stdout and " -> " not in done.stdout, done.stdout
    assert re.search(r"broken\.wav: .* \[[1-4]/4\]$", done.stderr, re.M) and "Traceback" not in done.stderr, done.stderr
    assert re.search(r"^3 of 4 files done, 1 failed, ", done.stdout, re.M), done.stdout
    for i in range(3):
        expect_tool_output(tmp_path / f"a{i}.wav", tmp_path / "out" / f"a{i}.wav", [], tmp_path / "expected.wav")


def test_bad_settings_stop_before_any_task(tmp_path):
    write_wav(tmp_path / "a.wav", np.zeros((1, 100), np.float32), 44100)
    done = subprocess.run([sys.executable, SCRIPT, "dilatone", str(tmp_path / "a.wav"), "-o", str(tmp_path),
                           "-s", "alpha_strech=1"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert 'unknown parameter "alpha_strech" (did you mean "Alpha stretch", alpha_stretch?)' in done.stderr


def test_an_existing_output_stops_the_batch_unless_overwrite_is_given(tmp_path):
    (tmp_path / "out").mkdir()
    write_wav(tmp_path / "a.wav", noise(1, 100, 70), 44100)
    (tmp_path / "out" / "a.wav").write_bytes(b"an earlier render")
    done = subprocess.run([sys.executable, SCRIPT, "modaline", str(tmp_path / "a.wav"), "-o", str(tmp_path / "out")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert done.stderr == f"dask_batch: {tmp_path / 'out' / 'a.wav'} already exists; use -y (--overwrite) to replace it\n"
    assert (tmp_path / "out" / "a.wav").read_bytes() == b"an earlier render"


def test_two_batches_on_one_scheduler_each_render_their_own_files(tmp_path, scheduler):
    # Batch A keeps a task running (hold-a.wav waits for its .go file) and a
    # finished one in memory while batch B, with as many files, runs: B's
    # results are B's renders, not A's under the same keys.
    settings = ["-s", "number_of_filters=12"]
    folders = {name: tmp_path / name for name in ("a", "b", "a-out", "b-out", "scratch")}
    for folder in folders.values():
        folder.mkdir()
    a_files = [folders["a"] / "hold-a.wav", folders["a"] / "a1.wav"]
    b_files = [folders["b"] / "b0.wav", folders["b"] / "b1.wav"]
    for i, path in enumerate(a_files + b_files):
        write_wav(path, noise(1 + i % 2, 6000 + 1000 * i, 40 + i), 44100)
    command = [sys.executable, SCRIPT, "modaline", "--scheduler", scheduler, *settings]
    batch_a = subprocess.Popen([*command, *map(str, a_files), "-o", str(folders["a-out"])],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120
        while not (os.path.exists(str(a_files[0]) + ".started") and (folders["a-out"] / "a1.wav").exists()):
            assert time.monotonic() < deadline and batch_a.poll() is None, batch_a.communicate()
            time.sleep(0.05)
        done_b = subprocess.run([*command, *map(str, b_files), "-o", str(folders["b-out"])],
                                capture_output=True, text=True, timeout=90)
    finally:
        open(str(a_files[0]) + ".go", "w").close()
        try:
            out_a, err_a = batch_a.communicate(timeout=120)
        finally:
            batch_a.kill()
    assert done_b.returncode == 0, done_b.stderr
    assert batch_a.returncode == 0, err_a
    for files, out, done in ((a_files, folders["a-out"], out_a), (b_files, folders["b-out"], done_b.stdout)):
        assert sorted(os.listdir(out)) == sorted(f.name for f in files)
        for f in files:
            assert f"{f} -> {out / f.name}" in done
            expect_tool_output(f, out / f.name, settings, folders["scratch"] / "tool.wav")


@pytest.mark.allowed_failures(0)
def test_a_worker_killed_mid_file_is_named_counted_and_leaves_no_partial_file(tmp_path, scheduler):
    inputs, outputs, scratch = tmp_path / "in", tmp_path / "out", tmp_path / "scratch"
    for folder in (inputs, outputs, scratch):
        folder.mkdir()
    # Long enough that its temporary file is seen before the render ends.
    write_wav(inputs / "doomed-l03.wav", noise(2, 44100 * 20, 50), 44100)
    for i in range(3):
        write_wav(inputs / f"ok{i}.wav", noise(1, 5000, 51 + i), 44100)
    settings = ["-s", "number_of_filters=120"]
    done = subprocess.run([sys.executable, SCRIPT, "modaline", str(inputs), "-o", str(outputs),
                           "--scheduler", scheduler, *settings], capture_output=True, text=True, timeout=180)
    assert done.returncode == 2, done.stderr
    # The doomed file fails, named; so does any other file waiting on that
    # worker when it died (with no retries allowed); the rest are done.
    failed = re.findall(r"^dask_batch: (\S+): its worker died before it was rendered \(", done.stderr, re.M)
    assert str(inputs / "doomed-l03.wav") in failed, done.stderr
    rendered = re.findall(r"^(\S+) -> ", done.stdout, re.M)
    assert sorted(failed + rendered) == sorted(str(p) for p in inputs.iterdir()), (done.stdout, done.stderr)
    summary = (rf"^{len(rendered)} of 4 files done, {len(failed)} failed, on [12] workers?, 1 worker lost in ")
    assert re.search(summary, done.stdout, re.M), done.stdout
    # The finished outputs, and no partial one (hidden or not).
    assert sorted(os.listdir(outputs)) == sorted(os.path.basename(p) for p in rendered)
    for source in rendered:
        name = os.path.basename(source)
        expect_tool_output(source, outputs / name, settings, scratch / "tool.wav")


def test_a_task_retried_after_its_worker_died_leaves_no_partial_file(tmp_path, scheduler):
    # With retries (Dask's default), a file whose worker died is rendered
    # again on another worker: done, and the dead worker's partial file gone.
    inputs, outputs, scratch = tmp_path / "in", tmp_path / "out", tmp_path / "scratch"
    for folder in (inputs, outputs, scratch):
        folder.mkdir()
    write_wav(inputs / "doomed-once-l07.wav", noise(2, 44100 * 20, 60), 44100)
    write_wav(inputs / "ok.wav", noise(1, 5000, 61), 44100)
    settings = ["-s", "number_of_filters=120"]
    done = subprocess.run([sys.executable, SCRIPT, "modaline", str(inputs), "-o", str(outputs),
                           "--scheduler", scheduler, *settings], capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr
    assert re.search(r"^2 of 2 files done, 0 failed, on [12] workers?, 1 worker lost in ", done.stdout, re.M), \
        done.stdout
    assert sorted(os.listdir(outputs)) == ["doomed-once-l07.wav", "ok.wav"]
    for name in ("doomed-once-l07.wav", "ok.wav"):
        expect_tool_output(inputs / name, outputs / name, settings, scratch / "tool.wav")
