"""Decoding an archive of recordings on a Dask cluster: every file a task,
each read and decoded as skedtone-decode reads it, one row per decode.

    python3 -m skedtone.archive PATH... -o spots.csv [--mode ft8|ft4]
                                [--start TIME] [--scheduler ADDRESS] [--workers N]

PATHs are recordings or folders searched for them: every format the
receiver reads (WAV, FLAC, Ogg, Opus, MP3, AIFF, CAF and the others
libsndfile reads, and raw 16-bit PCM at 48000 Hz as .raw). Each
recording's periods are timed from its broadcast extension; --start gives
the first sample's UTC time of a single recording instead. Without
--scheduler the work runs on a local cluster of worker processes on this
machine's loopback (--workers, default the number of cores); with it, on
that running cluster. The output is CSV (.csv) with the header
file,time,mode,freq,snr,dt,message, or JSON lines (.jsonl); it is checked
before any work. A recording that cannot be read is a row of its own, its
message "error: " and why; the others go on. A worker that dies costs its
file a retry, not the run.
"""

from __future__ import annotations

import argparse
import csv
import json
import os
import sys
from typing import Iterable, List, Optional

# What the receiver reads: libsndfile's formats, MP3, and skedtone's raw PCM.
AUDIO_EXTENSIONS = (".wav", ".wave", ".w64", ".rf64", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".aif", ".aiff",
                    ".aifc", ".caf", ".au", ".snd", ".raw")
OUTPUT_EXTENSIONS = (".csv", ".jsonl")
COLUMNS = ["file", "time", "mode", "freq", "snr", "dt", "message"]


def recordings(paths: Iterable[str]) -> List[str]:
    """The recordings named or found under folders, sorted."""
    found = []
    for path in paths:
        path = os.fspath(path)
        if os.path.isdir(path):
            for folder, _dirs, files in os.walk(path):
                found += [os.path.join(folder, f) for f in files if f.lower().endswith(AUDIO_EXTENSIONS)]
        else:
            found.append(os.fspath(path))
    return sorted(found)


def decode_recording(path: str, mode: str = "ft8", start: Optional[str] = None) -> List[dict]:
    """One recording's rows: each decode of each period, as skedtone-decode
    prints it (SNR, DT and frequency as its line shows them), or one row
    with the error that stopped it. `start`: its first sample's UTC time,
    else its broadcast extension's."""
    import skedtone

    rows = []
    try:
        for time, decodes in skedtone.decode_file(path, mode=mode, start=start):
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S") + ("." + str(time.microsecond // 100000) if time.microsecond else "") + "Z"
            for d in decodes:
                snr, dt, freq = d.line.split()[:3]
                rows.append({"file": path, "time": stamp, "mode": mode.upper(), "freq": int(freq), "snr": int(snr),
                             "dt": float(dt), "message": d.message + (" (a priori)" if d.a_priori else "")})
    except (OSError, ValueError) as error:
        rows.append({"file": path, "time": "", "mode": mode.upper(), "freq": None, "snr": None, "dt": None,
                     "message": "error: " + str(error)})
    return rows


def _client(scheduler: Optional[str], workers: Optional[int]):
    from distributed import Client, LocalCluster

    if scheduler:
        return Client(scheduler), None
    cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None)
    return Client(cluster), cluster


def decode_archive(paths: Iterable[str], mode: str = "ft8", scheduler: Optional[str] = None,
                   workers: Optional[int] = None, progress: bool = False, start: Optional[str] = None):
    """Every decode of every recording under `paths`, as a pandas DataFrame
    sorted by file and time (a period's decodes by frequency, as
    skedtone-decode gives them), on a local cluster of `workers` processes or
    the running cluster at `scheduler`. The local cluster's workers are new
    processes that import the caller's main module again: a script that
    calls this does so under ``if __name__ == "__main__":``."""
    import pandas
    from distributed import as_completed

    files = recordings(paths)
    if start is not None and len(files) != 1:
        raise ValueError(f"start gives one recording's time, and there are {len(files)}")
    client, cluster = _client(scheduler, workers)
    try:
        # A file whose worker dies is given to another by the scheduler
        # itself; one whose task fails otherwise (a file that cannot be read
        # is a row of its own, not a failure) is tried once more.
        futures = client.map(decode_recording, files, mode=mode, start=start, retries=1, pure=False)
        bar = _progress(len(files)) if progress else None
        results = {}
        for future in as_completed(futures):
            results[future.key] = future.result()
            if bar is not None:
                bar.update(1)
        if bar is not None:
            bar.close()
        rows = [row for future in futures for row in results[future.key]]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    frame = pandas.DataFrame(rows, columns=COLUMNS)
    return frame


def _progress(total: int):
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="file", file=sys.stderr)


def write(frame, output: str) -> None:
    """The rows as CSV, or as JSON lines where `output` ends in .jsonl."""
    if output.endswith(".jsonl"):
        with open(output, "w", encoding="utf-8") as out:
            for row in frame.to_dict("records"):
                clean = {k: (None if isinstance(v, float) and v != v else v) for k, v in row.items()}
                if clean["message"].startswith("error: ") and not clean["time"]:
                    clean = {"file": clean["file"], "mode": clean["mode"], "error": clean["message"][7:]}
                out.write(json.dumps(clean) + "\n")
        return
    with open(output, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out)
        writer.writerow(COLUMNS)
        for row in frame.itertuples(index=False):
            writer.writerow(["" if (isinstance(v, float) and v != v) or v is None else _shown(k, v)
                             for k, v in zip(COLUMNS, row)])


def _shown(column: str, value):
    if column in ("freq", "snr"):
        return int(value)
    if column == "dt":
        return f"{value:.1f}"
    return value


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m skedtone.archive", description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="+", metavar="PATH")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--mode", choices=["ft8", "ft4"], default="ft8")
    parser.add_argument("--scheduler", metavar="ADDRESS")
    parser.add_argument("--workers", type=int, metavar="N")
    parser.add_argument("--start", metavar="TIME",
                        help="the UTC time of a single recording's first sample: 2026-12-16T17:30:07.5Z")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be 1 or more")
    # The output is checked before hours of decoding, not after.
    extension = os.path.splitext(args.output)[1].lower()
    if extension not in OUTPUT_EXTENSIONS:
        parser.error(f"-o {args.output}: the archive writes CSV (.csv) or JSON lines (.jsonl), not {extension or 'a name without an extension'}")
    folder = os.path.dirname(os.path.abspath(args.output))
    if not os.path.isdir(folder) or not os.access(folder, os.W_OK) or (
            os.path.exists(args.output) and not os.access(args.output, os.W_OK)):
        parser.error(f"-o {args.output}: cannot write there")
    files = recordings(args.paths)
    if args.start is not None:
        import skedtone

        if len(files) != 1:
            parser.error(f"--start gives one recording's time, and the PATHs hold {len(files)}")
        try:
            skedtone._skedtone._parse_time(args.start)
        except ValueError as error:
            parser.error(f"--start: {error}")
    frame = decode_archive(files, mode=args.mode, scheduler=args.scheduler, workers=args.workers,
                           progress=sys.stderr.isatty(), start=args.start)
    write(frame, args.output)
    untimed = frame[frame["time"].str.startswith("1970-")]["file"].unique()
    if len(untimed):
        print(f"skedtone.archive: {len(untimed)} recording{'s' if len(untimed) > 1 else ''} tell no time (no broadcast "
              "extension): their rows are timed from 1970-01-01; give --start for a single recording", file=sys.stderr)
    errors = frame[frame["message"].str.startswith("error: ") & (frame["time"] == "")]
    for row in errors.itertuples(index=False):
        print(f"skedtone.archive: {row.message[7:]}", file=sys.stderr)
    return 1 if len(errors) else 0


if __name__ == "__main__":
    sys.exit(main())
