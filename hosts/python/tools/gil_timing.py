#!/usr/bin/python3
"""Times two files rendered one after the other on one thread against the
same two files rendered on two threads at once (Effect.render_file). The
module releases the GIL while it renders, so on two free cores the two
threads take about half the time.

    PYTHONPATH=build/release/hosts/python /usr/bin/python3 hosts/python/tools/gil_timing.py [SECONDS]

The files are SECONDS (default 30) of stereo noise at 44.1 kHz, written as
float WAVs into a temporary folder that is removed afterwards, rendered
with tails rung out by: Modaline with 120 Butterworth filters (its heaviest
setting), and Dilatone at FFT sizes 512, 4096 (its default) and 65536.
"""
import os
import shutil
import struct
import sys
import tempfile
import threading
import time

import numpy as np

import dmfx


def write_wav(path, planar, rate):
    data = np.ascontiguousarray(planar.T).astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, planar.shape[0], rate, rate * 4 * planar.shape[0], 4 * planar.shape[0], 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    rate = 44100
    folder = tempfile.mkdtemp(prefix="dmfx-gil-")
    try:
        inputs = []
        for i in range(2):
            inputs.append(os.path.join(folder, f"in{i}.wav"))
            noise = np.random.default_rng(i).standard_normal((2, int(seconds * rate))) * 0.1
            write_wav(inputs[-1], noise.astype(np.float32), rate)
        cases = [("modaline, 120 Butterworth filters",
                  dmfx.Modaline(number_of_filters=120, fundamental_frequency=20, filter_type="Butterworth"))]
        cases += [(f"dilatone, FFT size {n}", dmfx.Dilatone(fft_size=n)) for n in ("512", "4096", "65536")]
        for label, fx in cases:
            measure(label, fx, inputs, seconds)
    finally:
        shutil.rmtree(folder)


def measure(label, fx, inputs, seconds):
    def work(files):
        for path in files:
            out = os.path.join(os.path.dirname(path), os.path.basename(path).replace("in", "out"))
            fx.render_file(path, out, overwrite=True)  # each timing renders the files again

    def timed(groups):
        # Worker threads in both cases, so only their number differs.
        pool = [threading.Thread(target=work, args=(g,)) for g in groups]
        start, cpu = time.perf_counter(), time.process_time()
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        return time.perf_counter() - start, time.process_time() - cpu

    timed([[f] for f in inputs])  # warm up: FFT plans, page cache, an instance kept for each thread
    one = min(timed([inputs]) for _ in range(5))
    two = min(timed([[f] for f in inputs]) for _ in range(5))
    # Processor time over wall time: above 1 only while both threads compute at once.
    print(f"two {seconds:g} s stereo files through {label} (render_file): "
          f"one thread {one[0]:.3f} s, two threads {two[0]:.3f} s, ratio {two[0] / one[0]:.2f} (best of 5 each); "
          f"processor/wall time with two threads {two[1] / two[0]:.2f}")


if __name__ == "__main__":
    main()
