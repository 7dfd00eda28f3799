"""skedtone-skim and skedtone-decode reporting to a collector of the tests'
own on 127.0.0.1, with the spot store: every datagram read as RFC 7011
says and by tshark's dissector, every spot a decode, nothing lost or sent
twice through a kill -9, and the options refused clearly."""

import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import ipfix_collector  # noqa: E402
import iq_streams as iqs  # noqa: E402
import skedtone  # noqa: E402

from conftest import CENTER, FT4_DIAL, FT8_DIAL, RATE, jsonl, program, skim, write_stream  # noqa: E402

# Spots go to the network only from a recording of the last day: the
# streams begin on the minute an hour ago.
START_SECONDS = (int(time.time()) // 60 - 60) * 60
START = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(START_SECONDS))
GRID = re.compile(r"^[A-R]{2}[0-9]{2}$")


def sender_of(message):
    """Who a standard message comes from: its second word, with the locator
    after it where there is one; none for a hashed call."""
    words = message.split()
    if words[0] == "CQ" and len(words) == 4:  # CQ DX Q1ABC FN42
        words = words[1:]
    if len(words) < 2 or words[1].startswith("<"):
        return None
    return words[1], words[2] if len(words) > 2 and GRID.match(words[2]) else ""


@pytest.fixture
def collector():
    c = ipfix_collector.Collector()
    yield c
    c.close()


def spots_in(messages):
    out = []
    for m in messages:
        out.extend(m["records"].get(0x9993, []))
    return out


def test_every_spot_is_a_decode_and_every_datagram_is_ipfix(tmp_path, band, collector):
    path = write_stream(tmp_path, band["iq"], "cs16")
    store = tmp_path / "spots.sqlite"
    status, out, err = skim(path, "--center", CENTER, "--rate", RATE, "--format", "cs16", "--jsonl", "--start", START,
                            "--report", "q1xyz", "fn42hx", "--report-to", f"127.0.0.1:{collector.port}",
                            "--antenna", "EFHW 20 m", "--spots", store)
    assert status == 0, err
    decodes = jsonl(out)
    messages = collector.messages()
    assert len(messages) == 1, "one last datagram at the end of the input"
    m = messages[0]
    assert sorted(m["templates"]) == [0x9992, 0x9993] and m["sequence"] == 0 and m["length"] < 1400
    assert m["records"][0x9992] == [{"receiverCallsign": "Q1XYZ", "receiverLocator": "FN42HX",
                                     "decoderSoftware": "skedtone-skim 0.1.0", "antennaInformation": "EFHW 20 m"}]
    # Every sender heard in full, once per band and mode, at its decode's
    # radio frequency, SNR, mode and period.
    expected = {}
    for d in decodes:
        sender = sender_of(d["message"])
        if sender and (sender[0], d["mode"]) not in expected:
            expected[(sender[0], d["mode"])] = d, sender[1]
    spots = spots_in(messages)
    # Q1ABC, K1ABC and Q2ABC in FT8; W9XYZ, K1ABC and Q3ABC in FT4.
    assert len(spots) == len(expected) == 6
    for s in spots:
        d, locator = expected[(s["senderCallsign"], s["mode"])]
        assert s["senderLocator"] == locator
        assert abs(s["frequency"] - d["rf"]) <= 1
        assert s["sNR"] == round(d["snr"])
        assert s["flowStartSeconds"] == int(START_SECONDS + {"00": 0, "07": 7}[d["time"][17:19]])
        assert s["iMD"] == 0 and s["informationSource"] == 1
    # The store holds every sender heard, repeats too, and all went out.
    with sqlite3.connect(store) as db:
        rows = db.execute("SELECT call, mode, rf, reported, sent_at FROM spots").fetchall()
    assert len(rows) == sum(1 for d in decodes if sender_of(d["message"]))
    assert sum(r[3] for r in rows) == len(spots) and all(r[4] for r in rows if r[3])
    # tshark's dissector reads the capture as IPFIX, with nothing malformed.
    tshark = shutil.which("tshark")
    assert tshark, "tshark (Debian: tshark) reads the capture"
    capture = tmp_path / "report.pcap"
    collector.write_pcap(capture)
    dissected = subprocess.run([tshark, "-r", capture, "-d", f"udp.port=={collector.port},cflow", "-V"],
                               capture_output=True, text=True, timeout=60, env={**os.environ, "HOME": str(tmp_path)})
    assert dissected.returncode == 0, dissected.stderr
    assert "Version: 10" in dissected.stdout and "Malformed" not in dissected.stdout
    assert "Expert Info (Error" not in dissected.stdout and "Expert Info (Warning" not in dissected.stdout
    assert dissected.stdout.count("FlowSet Id: Data Template (V10 [IPFIX]) (2)") == 1
    assert dissected.stdout.count("FlowSet Id: Options Template (V10 [IPFIX]) (3)") == 1
    assert "no template found" not in dissected.stdout
    # It shows the network's own fields as bytes: each call, at its place.
    assert dissected.stdout.count("(Philip Gladstone) Type 1: Value") == len(spots)
    for s in spots + [{"senderCallsign": "Q1XYZ"}]:
        assert " ".join(f"{b:02x}" for b in s["senderCallsign"].encode()) in dissected.stdout


def test_the_readme_queries_read_the_store(tmp_path, band):
    store = tmp_path / "spots.sqlite"
    path = write_stream(tmp_path, band["iq"], "cs16")
    status, _, err = skim(path, "--center", CENTER, "--rate", RATE, "--format", "cs16", "--start", START,
                          "--spots", store)
    assert status == 0, err
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "..", "README.md")).read()
    block = re.search(r"```sql\n(.*?)```", readme, re.S)[1]
    queries = [q.strip() for q in block.split(";") if q.strip()]
    assert len(queries) == 2
    with sqlite3.connect(store) as db:
        per_hour = db.execute(queries[0]).fetchall()
        # Q1ABC, K1ABC, Q2ABC, W9XYZ and Q3ABC.
        assert per_hour == [(time.strftime("%Y-%m-%d %H:00", time.gmtime(START_SECONDS)), "20m", 5)], per_hour
        # Without --report the store keeps what was heard, none of it for
        # the network.
        assert db.execute("SELECT COUNT(*) FROM spots WHERE reported").fetchone() == (0,)


def busy_stream(tmp_path, periods=8):
    """`periods` FT8 periods, two segments of 30 stations each."""
    rate = 96_000
    out = tmp_path / "busy.cs16"
    with open(out, "wb") as stream:
        for p in range(periods):
            segments = []
            for i, dial in enumerate((FT8_DIAL, FT4_DIAL)):
                signals = [f"{300 + 85 * s} {0.05 * (s % 7)} {-12 + s % 10} CQ Q{s % 10}{chr(65 + p)}{chr(65 + i)}{chr(65 + s // 10)} FN42"
                           for s in range(30)]
                audio, _ = skedtone.simulate(signals, mode="ft8", seed=p * 2 + i)
                segments.append((dial, audio.astype(np.float64) / 32768.0))
            stream.write(iqs.encode(iqs.upper_sideband(segments, CENTER, rate), "cs16"))
    return out, rate


def spot_keys(messages):
    return [(s["senderCallsign"], s["flowStartSeconds"], s["frequency"]) for s in spots_in(messages)]


def test_a_kill_loses_nothing_and_sends_nothing_twice(tmp_path, collector):
    stream, rate = busy_stream(tmp_path)
    dials = ["--dial", f"{FT8_DIAL}:ft8", "--dial", f"{FT4_DIAL}:ft8"]
    common = ["--center", str(CENTER), "--rate", str(rate), "--format", "cs16", "--start", START, *dials]
    # What a whole run stores, period by period.
    reference = tmp_path / "reference.sqlite"
    status, _, err = skim(stream, *common, "--spots", reference)
    assert status == 0, err
    with sqlite3.connect(reference) as db:
        per_period = dict(db.execute("SELECT time, COUNT(*) FROM spots GROUP BY time").fetchall())
    assert len(per_period) == 8 and all(n == 60 for n in per_period.values())
    # Killed once three periods are in the store, in the middle of the rest.
    store = tmp_path / "spots.sqlite"
    report = ["--report", "Q1XYZ", "FN42", "--report-to", f"127.0.0.1:{collector.port}", "--spots", str(store)]
    process = subprocess.Popen([program("skedtone-skim"), str(stream), *common, *report, "--jobs", "1"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 60
    stored = 0
    while time.time() < deadline and process.poll() is None:
        try:
            with sqlite3.connect(store, timeout=1) as db:
                stored = db.execute("SELECT COUNT(DISTINCT time) FROM spots").fetchone()[0]
        except sqlite3.OperationalError:
            stored = 0
        if stored >= 3:
            break
        time.sleep(0.01)
    process.send_signal(signal.SIGKILL)
    process.wait()
    assert process.returncode == -signal.SIGKILL, "the run ended before the kill"
    sent_before = len(spot_keys(collector.messages()))
    with sqlite3.connect(store) as db:
        kept = dict(db.execute("SELECT time, COUNT(*) FROM spots GROUP BY time").fetchall())
        unsent = db.execute("SELECT COUNT(*) FROM spots WHERE sent_at IS NULL").fetchone()[0]
    # Every period is in the store whole, or not at all.
    assert 3 <= len(kept) < 8
    assert all(per_period[t] == n for t, n in kept.items()), kept
    assert sent_before > 0 and unsent > 0, "full datagrams went before the kill, and some spots were still waiting"
    # The restart, on a second of silence: what was left goes out.
    quiet = tmp_path / "quiet.cs16"
    quiet.write_bytes(bytes(4 * rate))
    status, _, err = skim(quiet, *common, *report)
    assert status == 0, err
    keys = spot_keys(collector.messages())
    assert len(keys) == len(set(keys)), "a spot went out twice"
    with sqlite3.connect(store) as db:
        in_store = set(db.execute("SELECT call, CAST(time AS INTEGER), rf FROM spots").fetchall())
        assert db.execute("SELECT COUNT(*) FROM spots WHERE sent_at IS NULL").fetchone() == (0,)
    assert set(keys) == in_store


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_a_signal_sends_the_last_spots(tmp_path, band, collector, stop):
    process = subprocess.Popen([program("skedtone-skim"), "-", "--center", str(CENTER), "--rate", str(RATE),
                                "--format", "cs16", "--jsonl", "--start", START, "--report", "Q1XYZ", "FN42", "--report-to",
                                f"127.0.0.1:{collector.port}", "--spots", str(tmp_path / "spots.sqlite")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The band, and the pipe left open: only the signal ends the input.
    # Once the first FT4 period's two lines are out, the rest is in.
    process.stdin.write(iqs.encode(band["iq"], "cs16"))
    process.stdin.flush()
    for _ in range(2):
        assert process.stdout.readline()
    process.send_signal(stop)
    try:
        process.wait(timeout=30)
    finally:
        process.kill()
    assert process.returncode == 0, process.stderr.read()
    # The periods that were still open are decoded, and every sender in
    # them reported, in the last datagram.
    assert len(spots_in(collector.messages())) == 6


def test_bad_reporting_options_are_refused_clearly(tmp_path, band):
    path = write_stream(tmp_path, band["iq"][: RATE], "cs16")
    raw = [path, "--center", CENTER, "--rate", RATE, "--format", "cs16"]
    not_writable = tmp_path / "file"
    not_writable.write_text("")
    cases = [
        ([*raw, "--report", "HELLO", "FN42"], 255, "--report: \"HELLO\" is no standard or compound call"),
        ([*raw, "--report", "Q1ABC", "FN4"], 255, "is no Maidenhead locator"),
        ([*raw, "--report", "Q1ABC"], 255, "--report"),
        ([*raw, "--report", "Q1ABC", "FN42", "--report-to", "127.0.0.1"], 255, "--report-to must be HOST:PORT"),
        ([*raw, "--report", "Q1ABC", "FN42", "--report-to", "127.0.0.1:70000"], 255, "--report-to must be HOST:PORT"),
        ([*raw, "--report-to", "127.0.0.1:4739"], 255, "--report-to needs --report"),
        ([*raw, "--antenna", "dipole"], 255, "--antenna needs --report"),
        ([*raw, "--report", "Q1ABC", "FN42", "--antenna", "x" * 65], 255, "longer than 64"),
        ([*raw, "--spots", not_writable / "spots.sqlite"], 252, "cannot open the spot store"),
    ]
    for args, expected, message in cases:
        status, out, err = skim(*args)
        assert (status, message in err, out) == (expected, True, ""), (args[5:], err)


def test_an_unreachable_collector_is_said_once_and_the_spots_kept(tmp_path):
    stream, rate = busy_stream(tmp_path, periods=3)
    gone = ipfix_collector.Collector()
    port = gone.port
    gone.close()
    store = tmp_path / "spots.sqlite"
    status, _, err = skim(stream, "--center", CENTER, "--rate", rate, "--format", "cs16", "--dial", f"{FT8_DIAL}:ft8",
                          "--dial", f"{FT4_DIAL}:ft8", "--report", "Q1XYZ", "FN42", "--report-to", f"127.0.0.1:{port}",
                          "--spots", store, "--start", START)
    assert status == 0, err
    assert err.count("cannot reach the collector") == 1, err
    assert "refused" in err, err
    # Not one spot counts as sent: the collector took none.
    with sqlite3.connect(store) as db:
        assert db.execute("SELECT COUNT(*) FROM spots WHERE reported AND sent_at IS NOT NULL").fetchone()[0] == 0
        assert db.execute("SELECT COUNT(*) FROM spots WHERE reported AND sent_at IS NULL").fetchone()[0] > 0


def test_only_what_was_heard_on_a_true_clock_is_reported(tmp_path, collector):
    """A recording that tells no time, or began more than a day ago (or
    ahead of now), is refused for --report, by both programs; --spots alone
    still keeps its spots, and a recent one is reported."""
    audio, _ = skedtone.simulate(["1500 0.1 -8 CQ Q1ABC FN42"], seed=5)
    wav = tmp_path / "period.wav"
    iqs.write_mono_wav(wav, audio)
    iq = write_stream(tmp_path, np.zeros(RATE, dtype=np.complex64), "cs16")
    report = ["--report", "Q1XYZ", "FN42", "--report-to", f"127.0.0.1:{collector.port}"]
    skim_args = [iq, "--center", CENTER, "--rate", RATE, "--format", "cs16", *report]
    decode_args = [wav, "--dial", "14074000", *report]
    old = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(START_SECONDS - 2 * 86400))
    ahead = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(START_SECONDS + 2 * 86400))
    for run, args in (("skedtone-skim", skim_args), ("skedtone-decode", decode_args)):
        for extra, says in (([], "tells no time"), (["--start", old], "more than a day ago"),
                            (["--start", ahead], "in the future")):
            done = subprocess.run([program(run), *map(str, args), *extra, "--spots", tmp_path / f"{run}.sqlite"],
                                  capture_output=True, text=True, timeout=60)
            assert done.returncode == 255 and says in done.stderr and done.stdout == "", (run, extra, done.stderr)
            assert "true clock" in done.stderr
    done = subprocess.run([program("skedtone-decode"), wav, "--dial", "14074000", "--start", old, "--spots",
                           tmp_path / "kept.sqlite"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    with sqlite3.connect(tmp_path / "kept.sqlite") as db:
        assert db.execute("SELECT COUNT(*) FROM spots").fetchone() == (1,)
    done = subprocess.run([program("skedtone-decode"), *map(str, decode_args), "--start", START, "--spots",
                           tmp_path / "recent.sqlite"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert any(s["senderCallsign"] == "Q1ABC" for s in spots_in(collector.messages()))


def test_skedtone_decode_reports_with_its_dial(tmp_path, collector):
    audio, _ = skedtone.simulate(["1500 0.1 -8 CQ Q1ABC FN42", "900 0.2 -12 W9XYZ K1ABC -07"], seed=5)
    wav = tmp_path / "period.wav"
    iqs.write_mono_wav(wav, audio)
    decode = program("skedtone-decode")
    refused = subprocess.run([decode, wav, "--report", "Q1XYZ", "FN42"], capture_output=True, text=True)
    assert refused.returncode == 255 and "--report needs --dial" in refused.stderr
    done = subprocess.run([decode, wav, "--dial", "7074000", "--start", START, "--jsonl", "--report", "Q1XYZ", "FN42",
                           "--report-to", f"127.0.0.1:{collector.port}", "--spots", tmp_path / "spots.sqlite"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    decodes = jsonl(done.stdout)
    assert {(d["band"], d["rf"]) for d in decodes} == {("40m", 7075500), ("40m", 7074900)}
    spots = spots_in(collector.messages())
    assert sorted((s["senderCallsign"], s["senderLocator"], s["frequency"]) for s in spots) == [
        ("K1ABC", "", 7074900), ("Q1ABC", "FN42", 7075500)]
    assert collector.messages()[0]["records"][0x9992][0]["decoderSoftware"] == "skedtone-decode 0.1.0"
