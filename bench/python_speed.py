"""The figures bench/python prints; see there."""

import os
import resource
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy

import skedtone
import skedtone.archive

MESSAGES = ["CQ Q1ABC FN42", "Q1ABC Q9XYZ R-10", "Q9XYZ Q1ABC RR73", "CQ DX Q3GHI JN58", "Q4JKL Q5MNO -07"]




def busy_period(seed, stations=20):
    rng = numpy.random.default_rng(seed)
    signals = [(250.0 + 130.0 * k + rng.uniform(0, 20), rng.uniform(-0.3, 0.8), rng.uniform(-20, 5),
                MESSAGES[k % len(MESSAGES)]) for k in range(stations)]
    return skedtone.simulate(signals, seed=seed)[0]


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(12000)
        w.writeframes(samples.astype("<i2").tobytes())


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main():
    decode_program = sys.argv[1]
    minutes = int(sys.argv[2])
    cores = sorted(os.sched_getaffinity(0))[:2]
    os.sched_setaffinity(0, cores)
    print(f"pinned to cores {cores}")

    work = tempfile.mkdtemp()
    periods = [busy_period(seed) for seed in range(20)]

    # Python against C++, CPU per period.
    path = os.path.join(work, "twenty.wav")
    write_wav(path, numpy.concatenate(periods))
    before = children_cpu()
    subprocess.run([decode_program, "--jobs", "1", "--start", "000000", path], check=True, capture_output=True)
    cpp = (children_cpu() - before) / len(periods)
    decoder = skedtone.Decoder()
    decoder.decode(periods[0])  # plans made, as the program's are before its first period
    started = time.process_time()
    for p in periods:
        decoder.decode(p)
    python = (time.process_time() - started) / len(periods)
    print(f"Decoder.decode from Python: {python:.4f} s CPU a period; skedtone-decode --jobs 1: {cpp:.4f} s; "
          f"ratio {python / cpp:.3f} (target <= 1.03)")

    # Two threads against one, wall time.
    def decode_all(chunk):
        d = skedtone.Decoder()
        for p in chunk:
            d.decode(p)


    started = time.perf_counter()
    decode_all(periods)
    one = time.perf_counter() - started
    threads = [threading.Thread(target=decode_all, args=(periods[i::2],)) for i in range(2)]
    started = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    two = time.perf_counter() - started
    print(f"one thread {one:.2f} s, two threads {two:.2f} s: {one / two:.2f} times as fast (target >= 1.8)")

    # The archive: an hour of recordings, a file of ten minutes (40 periods) each.
    folder = os.path.join(work, "archive")
    os.mkdir(folder)
    per_file = 40
    files = max(minutes * 4 // per_file, 1)
    for f in range(files):
        write_wav(os.path.join(folder, f"rec{f:02d}.wav"),
                  numpy.concatenate([periods[(f * per_file + k) % len(periods)] for k in range(per_file)]))
    print(f"archive: {files} recordings, {files * per_file} periods")
    timings = {}
    for workers in (1, 2):
        started = time.perf_counter()
        frame = skedtone.archive.decode_archive([folder], workers=workers)
        timings[workers] = time.perf_counter() - started
        print(f"  {workers} worker{'s' if workers > 1 else ''}: {timings[workers]:.1f} s, {len(frame)} decodes")
    started = time.perf_counter()
    subprocess.run([decode_program, "--jobs", "2", *skedtone.archive.recordings([folder])], check=True,
                   capture_output=True)
    program = time.perf_counter() - started
    print(f"  2 workers against 1: {timings[1] / timings[2]:.2f} times as fast (target >= 1.7)")
    print(f"  skedtone-decode --jobs 2: {program:.1f} s; the archive's overhead {100 * (timings[2] / program - 1):.0f}% "
          f"(target <= 15%)")


# Dask's worker processes import this module afresh: the work runs only here.
if __name__ == "__main__":
    main()
