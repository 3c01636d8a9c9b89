#!/usr/bin/python3
"""Times two renders done one after the other on one thread against the
same two renders on two threads at once. The module releases the GIL while
it renders, so on two free cores the two threads take about half the time.

    PYTHONPATH=build/release/hosts/python /usr/bin/python3 hosts/python/tools/gil_timing.py
"""
import sys
import threading
import time

import numpy as np

import dmfx


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    rate = 44100
    rng = np.random.default_rng(1)
    audio = [(rng.standard_normal((2, int(seconds * rate))) * 0.1).astype(np.float32) for _ in range(2)]
    fx = dmfx.Dilatone(fft_size=8192)

    def render(a):
        fx(a, rate)

    render(audio[0][:, :rate])  # warm up (FFT plans)
    best_one, best_two = float("inf"), float("inf")
    for _ in range(3):
        start = time.perf_counter()
        for a in audio:
            render(a)
        best_one = min(best_one, time.perf_counter() - start)

        threads = [threading.Thread(target=render, args=(a,)) for a in audio]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        best_two = min(best_two, time.perf_counter() - start)
    print(f"two {seconds:g} s stereo renders (dilatone, FFT 8192): one thread {best_one:.3f} s, "
          f"two threads {best_two:.3f} s, ratio {best_two / best_one:.2f}")


if __name__ == "__main__":
    main()
