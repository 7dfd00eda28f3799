"""An archive of recordings decoded on a real local Dask cluster of worker
processes on loopback, against skedtone-decode over the same files."""

import csv
import json
import os
import signal
import subprocess
import sys
import time

import numpy
import pytest

import skedtone
import skedtone.archive
from conftest import run
from test_decode import BUSY, write_wav


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """Six recordings of one to three FT8 periods, one of them FLAC in a
    folder, and a file that is no audio."""
    folder = tmp_path_factory.mktemp("archive")
    (folder / "day2").mkdir()
    for i in range(5):
        periods = [skedtone.simulate(BUSY[: 1 + (i + k) % 4], seed=100 + 10 * i + k)[0] for k in range(1 + i % 3)]
        write_wav(folder / f"rec{i}.wav", numpy.concatenate(periods), 12000)
    status, _, err = run("skedtone-sim", "-o", folder / "day2" / "late.flac", "--seed", "9", "1300 0.2 -9 CQ Q5MNO JO22")
    assert status == 0, err
    (folder / "notes.wav").write_text("not a recording\n")
    return folder


def expected_lines(files):
    """skedtone-decode's lines for each good file, (file, HHMMSS, rest)."""
    lines = []
    for path in files:
        status, out, _ = run("skedtone-decode", path)
        if status != 0:
            continue
        lines += [(str(path), line[:6], line[7:]) for line in out.decode().splitlines()]
    return lines


def line_of(row):
    dt = float(row["dt"])
    return (row["file"], row["time"][11:19].replace(":", ""),
            f"{int(row['snr']):3d} {dt:4.1f} {int(row['freq']):4d} ~ {row['message']}")


def run_archive(*args, **kwargs):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "skedtone.archive", *map(str, args)], capture_output=True, text=True,
                          timeout=300, env=env, **kwargs)


def test_the_archive_gives_skedtone_decodes_lines_and_each_bad_file_its_error(archive, tmp_path):
    done = run_archive(archive, "-o", tmp_path / "spots.csv", "--workers", "2")
    assert done.returncode == 1  # one recording could not be read
    assert "notes.wav holds text, not audio" in done.stderr
    with open(tmp_path / "spots.csv", newline="") as f:
        reader = csv.DictReader(f)
        assert reader.fieldnames == ["file", "time", "mode", "freq", "snr", "dt", "message"]
        rows = list(reader)
    errors = [r for r in rows if r["message"].startswith("error: ")]
    assert [os.path.basename(r["file"]) for r in errors] == ["notes.wav"]
    good = [r for r in rows if r not in errors]
    files = skedtone.archive.recordings([archive])
    assert len(files) == 7
    assert sorted(line_of(r) for r in good) == sorted(expected_lines(files))
    assert len(good) > 10


def test_json_lines_and_a_dataframe_from_the_same_call(archive, tmp_path):
    done = run_archive(archive / "day2", archive / "rec0.wav", "-o", tmp_path / "spots.jsonl", "--workers", "2")
    assert done.returncode == 0, done.stderr
    rows = [json.loads(line) for line in (tmp_path / "spots.jsonl").read_text().splitlines()]
    assert {os.path.basename(r["file"]) for r in rows} == {"late.flac", "rec0.wav"}
    frame = skedtone.archive.decode_archive([archive / "day2", archive / "rec0.wav"], workers=2)
    assert list(frame.columns) == ["file", "time", "mode", "freq", "snr", "dt", "message"]
    assert frame.to_dict("records") == rows


def test_a_running_cluster_is_used_where_its_scheduler_is_named(archive, tmp_path):
    from distributed import LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        done = run_archive(archive / "day2", "-o", tmp_path / "spots.csv", "--scheduler", cluster.scheduler_address)
        assert done.returncode == 0, done.stderr
        with open(tmp_path / "spots.csv", newline="") as f:
            rows = list(csv.DictReader(f))
        assert sorted(line_of(r) for r in rows) == sorted(expected_lines(skedtone.archive.recordings([archive / "day2"])))
        # The work ran on the cluster's own workers, which are still there.
        assert len(cluster.scheduler_info["workers"]) == 2


def descendants(pid):
    """Every process below `pid`, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


# Importing numpy, pandas, Dask and skedtone costs a worker 0.7 s of CPU;
# one past this has joined the cluster and begun to decode.
CPU_OF_A_STARTED_WORKER = 1.5


def cpu_seconds(pid):
    """The CPU time `pid` has used, user and system, or 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_a_worker_that_dies_costs_a_retry_not_the_run(archive, tmp_path):
    # Enough work for the kill to land while files are in work: the archive
    # six times over, as links.
    many = tmp_path / "many"
    many.mkdir()
    for copy in range(6):
        for path in skedtone.archive.recordings([archive]):
            if path.endswith(".wav") and "notes" not in path:
                os.symlink(path, many / f"{copy}-{os.path.basename(path)}")
    process = subprocess.Popen([sys.executable, "-m", "skedtone.archive", many, "-o", tmp_path / "spots.csv",
                                "--workers", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    killed = None
    while killed is None and time.monotonic() < deadline and process.poll() is None:
        workers = [p for p in descendants(process.pid) if b"spawn_main" in open(f"/proc/{p}/cmdline", "rb").read()]
        # A worker that is decoding, not one still starting up: on a loaded
        # machine a worker killed before it has joined the cluster can leave
        # Dask's nanny waiting on it for good, which is not what this tests.
        busy = [p for p in workers if cpu_seconds(p) > CPU_OF_A_STARTED_WORKER]
        if len(workers) >= 2 and busy:
            killed = busy[-1]
            os.kill(killed, signal.SIGKILL)
        time.sleep(0.05)
    out, err = process.communicate(timeout=300)
    assert killed is not None, "no worker was seen to kill"
    assert process.returncode == 0, err
    with open(tmp_path / "spots.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    files = skedtone.archive.recordings([many])
    assert sorted(line_of(r) for r in rows) == sorted(expected_lines(files))


def test_the_output_is_checked_before_any_work(archive, tmp_path):
    # Refused at once, with a usage line and no traceback: not after hours
    # of decoding, and never written as CSV under another format's name.
    for output, says in ((tmp_path / "no" / "such" / "x.csv", "cannot write there"),
                         (tmp_path / "x.parquet", "writes CSV (.csv) or JSON lines (.jsonl), not .parquet"),
                         (tmp_path / "spots", "not a name without an extension")):
        started = time.monotonic()
        done = run_archive(archive, "-o", output, "--workers", "1")
        assert done.returncode == 2, done.stderr
        assert says in done.stderr and "Traceback" not in done.stderr, done.stderr
        assert not os.path.exists(output)
        assert time.monotonic() - started < 60


def test_every_format_the_receiver_reads_and_the_times_given(tmp_path):
    folder = tmp_path / "formats"
    folder.mkdir()
    for name in ("a.raw", "b.ogg", "c.opus", "d.flac"):
        status, _, err = run("skedtone-sim", "-o", folder / name, "--seed", "4", "1300 0.2 -9 CQ Q5MNO JO22")
        assert status == 0, err
    (folder / "readme.txt").write_text("not a recording\n")
    files = skedtone.archive.recordings([folder])
    assert [os.path.basename(f) for f in files] == ["a.raw", "b.ogg", "c.opus", "d.flac"]
    done = run_archive(folder, "-o", tmp_path / "all.csv", "--workers", "1")
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "all.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert sorted(line_of(r) for r in rows) == sorted(expected_lines(files))
    assert {os.path.basename(r["file"]) for r in rows} == {"a.raw", "b.ogg", "c.opus", "d.flac"}
    # None of them tells its time: said, and --start gives a single one's.
    assert "4 recordings tell no time" in done.stderr, done.stderr
    one = folder / "d.flac"
    done = run_archive(one, "-o", tmp_path / "one.csv", "--workers", "1", "--start", "2026-12-18T14:30:00Z")
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "one.csv", newline="") as f:
        assert [r["time"] for r in csv.DictReader(f)] == ["2026-12-18T14:30:00Z"]
    assert "tell no time" not in done.stderr
    for args, says in (([folder, "--start", "2026-12-18T14:30:00Z"], "--start gives one recording's time"),
                       ([one, "--start", "yesterday"], "a UTC time is")):
        done = run_archive(*args, "-o", tmp_path / "refused.csv", "--workers", "1")
        assert done.returncode == 2 and says in done.stderr, done.stderr
