"""Whether two builds print the same: runs every program of OLD_BIN and
NEW_BIN on one corpus (busy FT8 and FT4 periods, a priori periods, a
recording of several periods with hashed calls heard in full before, raw
PCM, an IQ stream, inspector reports of 12000 and 48000 Hz audio) and compares what each prints,
standard output and error and exit status, byte for byte.

    bench/same_output.py OLD_BIN NEW_BIN [--allow 'snr']

Prints one line a case, "same" or where the outputs part, and ends 1 when
any case differs. With --allow KEY, a JSON line whose only differences are
in KEY's value (a number form changed on purpose), the order of its keys
and keys added counts as the same, and what changed is said.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The stream maker needs numpy and the skedtone package (PYTHONPATH).
PYTHON = os.environ.get("PYTHON", "/usr/bin/python3")


def busy(seed, count, hashed_from=None):
    """A period's signals: CQs, reports and free text over 300-2700 Hz,
    and, with `hashed_from`, messages to and from that nonstandard call."""
    rng = random.Random(seed)
    out = []
    for s in range(count):
        freq = 300 + s * 2400 // count + rng.randrange(30)
        dt = -0.4 + 1.2 * rng.random()
        snr = -18 + rng.randrange(24)
        call = f"Q{s % 10}{chr(65 + seed % 26)}{chr(65 + s % 26)}{chr(66 + (s // 26) % 24)}"
        kind = s % 4
        if kind == 0:
            message = f"CQ {call} FN{30 + s % 60}"
        elif kind == 1:
            message = f"K1ABC {call} -{10 + s % 10:02d}"
        elif kind == 2:
            message = f"{call} W9XYZ RR73"
        else:
            message = f"TNX {s} 73 GL"
        out.append(f"{freq} {dt:.2f} {snr} {message}")
    if hashed_from is not None:
        out.append(f"2810 0.1 -5 {hashed_from}")
    return out


def sim(simulator, path, signals, ft4=False, seed=1, rate=None):
    command = [simulator, "-o", path, "--seed", str(seed), "--signals", "-"]
    if ft4:
        command.append("--ft4")
    if rate:
        command += ["--rate", str(rate)]
    subprocess.run(command, input="\n".join(signals), text=True, check=True)


def corpus(folder, bin_dir):
    simulator = os.path.join(bin_dir, "skedtone-sim")
    files = {}
    files["ft8_busy"] = os.path.join(folder, "ft8_busy.wav")
    sim(simulator, files["ft8_busy"], busy(1, 28), seed=1)
    files["ft4_busy"] = os.path.join(folder, "ft4_busy.wav")
    sim(simulator, files["ft4_busy"], busy(2, 20), ft4=True, seed=2)
    # Weak replies to K1ABC from W9XYZ: found only with --mycall/--dxcall.
    files["a_priori"] = os.path.join(folder, "a_priori.wav")
    sim(simulator, files["a_priori"],
        ["1200 0.2 -23 K1ABC W9XYZ -15", "1600 0.0 -23 K1ABC W9XYZ RR73", "900 0.3 -22 CQ K1ABC FN42",
         "2000 0.1 -24 K1ABC W9XYZ R-11"], seed=3)
    # Three periods as one raw recording: a nonstandard call heard in full,
    # then messages that carry it hashed.
    parts = []
    for k, extra in enumerate(["CQ PJ4/K1ABC", "<PJ4/K1ABC> W9XYZ -11", "W9XYZ <PJ4/K1ABC> RR73"]):
        part = os.path.join(folder, f"part{k}.raw")
        sim(simulator, part, busy(10 + k, 12, hashed_from=extra), seed=10 + k, rate=48000)
        parts.append(part)
    files["long_raw"] = os.path.join(folder, "long.raw")
    with open(files["long_raw"], "wb") as out:
        for part in parts:
            with open(part, "rb") as f:
                out.write(f.read())
    # One transmission as skedtone writes it (raw PCM at 48000 Hz), as the
    # inspector is most often fed.
    files["one_raw"] = part0 = os.path.join(folder, "one.raw")
    sim(simulator, part0, ["1500 0.1 -8 CQ K1ABC FN42", "700 0.3 -15 W9XYZ K1ABC -07"], seed=20, rate=48000)
    files["iq"] = os.path.join(folder, "stream.cu8")
    subprocess.run([PYTHON, os.path.join(HERE, "skim_streams.py"), files["iq"], "96000", "14100000", "2",
                    "10", "14074000", "14080000"], check=True, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, PYTHONPATH=os.environ.get("PYTHONPATH", "")))
    return files


def cases(files):
    """(name, program, arguments, standard input)."""
    d, s, i = "skedtone-decode", "skedtone-skim", "skedtone-inspect"
    start = ["--start", "2026-12-16T17:30:00Z"]
    out = []
    for flags in ([], ["--jsonl"], ["--json"], ["--jsonl", "--dial", "14074000"]):
        out.append((f"ft8_busy {' '.join(flags)}", d, [files["ft8_busy"]] + start + flags, None))
    for flags in ([], ["--jsonl"], ["--mycall", "K1ABC", "--dxcall", "W9XYZ"],
                  ["--jsonl", "--mycall", "K1ABC", "--dxcall", "W9XYZ"]):
        out.append((f"a_priori {' '.join(flags)}", d, [files["a_priori"]] + start + flags, None))
    for flags in ([], ["--jsonl", "--dial", "7047500"]):
        out.append((f"ft4_busy {' '.join(flags)}", d, [files["ft4_busy"], "--ft4"] + start + flags, None))
    out.append(("ft4 as ft8 (the other mode's hint)", d, [files["ft4_busy"]] + start, None))
    for flags in ([], ["--jsonl"]):
        out.append((f"long raw {' '.join(flags)}", d, [files["long_raw"], "--raw"] + start + flags, None))
        out.append((f"long raw on stdin {' '.join(flags)}", d, ["--raw"] + flags, files["long_raw"]))
    iq = ["--center", "14100000", "--rate", "96000", "--format", "cu8", "--dial", "14074000:ft8",
          "--dial", "14080000:ft8"]
    for flags in ([], ["--jsonl"]):
        out.append((f"skim {' '.join(flags)}", s, [files["iq"]] + iq + ["--start", "2026-12-16T17:30:00Z"] + flags,
                    None))
    for message in ("CQ K1ABC FN42", "<PJ4/K1ABC> W9XYZ -11", "TNX BOB 73 GL", "K1ABC W9XYZ R-09"):
        for flags in ([], ["--json"], ["--ft4"]):
            out.append((f"inspect {message} {' '.join(flags)}", i, [message] + flags, None))
    for name in ("ft8_busy", "ft4_busy", "one_raw"):
        out.append((f"inspect audio {name}", i, ["--audio", files[name]] + (["--ft4"] if "ft4" in name else []), None))
    for near in ("1500", "700"):
        out.append((f"inspect audio one_raw {near} on stdin", i, ["--audio", "-", near, "--json"], files["one_raw"]))
    return out


def run(bin_dir, program, arguments, stdin_path):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        done = subprocess.run([os.path.join(bin_dir, program)] + arguments, stdin=stdin, capture_output=True,
                              timeout=300)
    finally:
        if stdin_path:
            stdin.close()
    return done.returncode, done.stdout, done.stderr.replace(bin_dir.encode(), b"BIN")


def json_change(old_line, new_line, allowed):
    """How two JSON lines differ when they differ in `allowed` keys' values,
    the order of keys and keys added only: a set of words, else None."""
    try:
        old, new = json.loads(old_line), json.loads(new_line)
    except ValueError:
        return None
    if not isinstance(old, dict) or not isinstance(new, dict) or not set(old) <= set(new):
        return None
    if any(old[k] != new[k] and k not in allowed for k in old):
        return None
    change = {k for k in old if old[k] != new[k]}
    if [k for k in new if k in old] != list(old):
        change.add("the order of keys")
    change |= {f"+{k}" for k in new if k not in old}
    return change


def compare(old, new, allowed):
    if old == new:
        return "same", True
    if old[0] != new[0] or old[2] != new[2]:
        return f"DIFFERS: exit {old[0]} / {new[0]}, stderr {old[2][:200]!r} / {new[2][:200]!r}", False
    old_lines, new_lines = old[1].splitlines(), new[1].splitlines()
    if allowed and len(old_lines) == len(new_lines):
        changes = [set() if a == b else json_change(a, b, allowed) for a, b in zip(old_lines, new_lines)]
        if all(c is not None for c in changes):
            return f"same but {', '.join(sorted(set().union(*changes)))}", True
    for k, (a, b) in enumerate(zip(old_lines, new_lines)):
        if a != b:
            return f"DIFFERS at line {k + 1}: {a[:160]!r} / {b[:160]!r}", False
    return f"DIFFERS: {len(old_lines)} lines / {len(new_lines)}", False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old_bin")
    parser.add_argument("new_bin")
    parser.add_argument("--allow", action="append", default=[])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        print("making the corpus ...", file=sys.stderr, flush=True)
        files = corpus(folder, args.new_bin)
        all_same = True
        listed = cases(files)
        for n, (name, program, arguments, stdin) in enumerate(listed, 1):
            verdict, same = compare(run(args.old_bin, program, arguments, stdin),
                                    run(args.new_bin, program, arguments, stdin), set(args.allow))
            all_same = all_same and same
            print(f"[{n}/{len(listed)}] {program} {name}: {verdict}", flush=True)
    print("every output the same" if all_same else "OUTPUTS DIFFER")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
