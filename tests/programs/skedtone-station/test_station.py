"""skedtone-station as a process on the real clock, FT4: two stations make
a contact through pipes and a channel of the test's own, operated through
their commands; PTT is released on every way out, read back from Hamlib's
dummy rig behind rigctld; bad options are refused before anything is keyed
or written; a bad command changes nothing. Every run is bounded, and ends
by itself."""

import contextlib
import os
import re
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

from conftest import RATE, Channel, Station, program, read_adif_records, free_port

FT4_SLOT = 7.5


def fifos(tmp_path, *names):
    out = {}
    for name in names:
        out[name] = str(tmp_path / name)
        os.mkfifo(out[name])
    return out


def station_args(call, grid, fifo_in, fifo_out, log, *more, jobs=2):
    return ["--call", call, "--grid", grid, "--ft4", "--input", fifo_in, "--rate", RATE, "-o", fifo_out,
            "--log", log, "--jobs", jobs, *more]


def test_two_stations_make_a_contact_and_both_log_it(tmp_path, rigctld):
    f = fifos(tmp_path, "a_in", "a_out", "b_in", "b_out")
    log_a, log_b = str(tmp_path / "a.adi"), str(tmp_path / "b.adi")
    a = Station(*station_args("K1ABC", "FN42", f["a_in"], f["a_out"], log_a, "--tx-hz", 1000, "--rigctld",
                              rigctld.address, "--dial", 14_080_000))
    spots = str(tmp_path / "spots.sqlite")
    b = Station(*station_args("W9XYZ", "EN37", f["b_in"], f["b_out"], log_b, "--tx-hz", 1600, "--dial", 14_080_000,
                              "--spots", spots))
    channel = Channel([(f["a_out"], f["a_in"]), (f["b_out"], f["b_in"])], snr=-10)
    channel.start()
    try:
        a.send("cq")
        cq = b.wait_for("decode", 3 * FT4_SLOT + 5, lambda e: e["message"] == "CQ K1ABC FN42")
        assert cq is not None, b.events
        assert cq["to_me"] is False and cq["worked_before"] is False
        b.send("answer K1ABC")
        logged_a = a.wait_for("logged", 10 * FT4_SLOT)
        logged_b = b.wait_for("logged", 2 * FT4_SLOT)
        assert logged_a is not None, a.events
        assert logged_b is not None, b.events
        a.send("quit")
        b.send("quit")
        assert a.finish()[0] == 0
        assert b.finish()[0] == 0
    finally:
        a.kill()
        b.kill()
        channel.stop()
    assert logged_a["call"] == "W9XYZ" and logged_a["grid"] == "EN37"
    assert logged_b["call"] == "K1ABC" and logged_b["grid"] == "FN42"
    # The reports cross: what one sent is what the other logged as received.
    assert logged_a["rst_sent"] == logged_b["rst_rcvd"]
    assert logged_b["rst_sent"] == logged_a["rst_rcvd"]
    assert abs(logged_a["rst_sent"] + 10) <= 3
    # Each station's replies went out on time (a CQ asked for in the middle
    # of one of its slots may start there, late, from a later symbol), and
    # none of its own transmissions was decoded as heard (the channel gives
    # each its own audio back).
    for st in (a, b):
        replies = [tx for tx in st.of_kind("tx") if not tx["message"].startswith("CQ ")]
        assert replies and all(tx["first_symbol"] == 0 for tx in replies), replies
        late_slots = {e["slot"] for e in st.of_kind("tx-late")}
        assert not [tx for tx in replies if tx["slot"] in late_slots], late_slots
        own = "K1ABC" if st is a else "W9XYZ"
        assert not [d for d in st.of_kind("decode") if d["message"].split()[1:2] == [own]]
    # Each period was decoded once its transmissions could have ended, before
    # the period itself did: the reply is ready before its slot. (Not
    # under a sanitizer, whose decoder is several times slower.)
    from datetime import datetime
    if os.environ.get("SKEDTONE_SANITIZED") != "1":
        for st in (a, b):
            for d in st.of_kind("decode"):
                start = datetime.fromisoformat(d["time"].replace("Z", "+00:00")).timestamp()
                assert d["_arrived"] < start + FT4_SLOT, d
    # One record each, as ADIF says, with the dial the radio reports (the
    # dummy rig tuned to 14.080 MHz) plus the audio frequency.
    records_a, records_b = read_adif_records(log_a), read_adif_records(log_b)
    assert len(records_a) == 1 and len(records_b) == 1
    assert records_a[0]["CALL"] == "W9XYZ" and records_a[0]["MODE"] == "MFSK" and records_a[0]["SUBMODE"] == "FT4"
    assert records_a[0]["FREQ"] == "14.081000" and records_a[0]["BAND"] == "20m"
    assert records_a[0]["STATION_CALLSIGN"] == "K1ABC" and records_a[0]["MY_GRIDSQUARE"] == "FN42"
    assert records_b[0]["CALL"] == "K1ABC" and records_b[0]["RST_RCVD"] == records_a[0]["RST_SENT"]
    # What W9XYZ heard is in its spot store, at the dial plus the audio.
    import sqlite3
    with sqlite3.connect(spots) as store:
        heard = store.execute("SELECT call, rf FROM spots").fetchall()
    assert any(call == "K1ABC" and abs(rf - 14_081_000) <= 3 for call, rf in heard), heard


class Feeder:
    """A station's input: noise at the real clock's pace into a FIFO, until
    stop() (the end of the input) or close()."""

    def __init__(self, path):
        self.path = path
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        rng = np.random.default_rng(7)
        try:
            with open(self.path, "wb", buffering=0) as out:
                start, blocks = time.monotonic(), 0
                out.write(rng.normal(0, 300, RATE // 4).astype("<i2").tobytes())
                while not self.done.is_set():
                    out.write(rng.normal(0, 300, 960).astype("<i2").tobytes())
                    blocks += 1
                    ahead = start + blocks * 960 / RATE - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
        except OSError:
            pass

    def stop(self):
        self.done.set()
        self.thread.join(timeout=5)


class Drain:
    """A station's output read at the real clock's pace, until stall() (it
    stops reading, and the pipe fills) or close() (the reader goes)."""

    def __init__(self, path):
        self.reading = threading.Event()
        self.reading.set()
        self.closed = threading.Event()
        self.file = None
        self.thread = threading.Thread(target=self._run, args=(path,), daemon=True)
        self.thread.start()

    def _run(self, path):
        with open(path, "rb", buffering=0) as f:
            self.file = f
            start, blocks = time.monotonic(), 0
            while not self.closed.is_set():
                if not self.reading.is_set():
                    time.sleep(0.05)
                    continue
                if not f.read(1920):
                    return
                blocks += 1
                ahead = start + blocks * 960 / RATE - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)

    def stall(self):
        self.reading.clear()

    def close(self):
        self.closed.set()
        self.thread.join(timeout=5)

    def stall_then_close(self, seconds):
        self.stall()
        time.sleep(seconds)
        self.close()


@contextlib.contextmanager
def lone_station(tmp_path, *more, jobs=2):
    """K1ABC on FIFOs of its own: noise into its input at the clock's pace,
    its output read as it is played; (station, feeder, drain), all ended
    at the end."""
    f = fifos(tmp_path, "in", "out")
    st = Station(*station_args("K1ABC", "FN42", f["in"], f["out"], str(tmp_path / "log.adi"), *more, jobs=jobs))
    drain, feed = Drain(f["out"]), Feeder(f["in"])
    try:
        yield st, feed, drain
    finally:
        st.kill()
        feed.stop()
        drain.close()


def keyed_within(rig, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if rig.keyed():
            return True
        time.sleep(0.1)
    return False


def released_within(rig, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not rig.keyed():
            return True
        time.sleep(0.05)
    return False


# Each way out of a transmission, while keyed: what is done, whether the
# station goes on, and how soon PTT must be let go.
WAYS_OUT = {
    "halt": (lambda st, feed, drain, rig: st.send("halt"), True, 0.5),
    "quit": (lambda st, feed, drain, rig: st.send("quit"), False, 1.0),
    "the end of the commands": (lambda st, feed, drain, rig: st.process.stdin.close(), False, 1.0),
    "SIGINT": (lambda st, feed, drain, rig: st.process.send_signal(signal.SIGINT), False, 0.5),
    "SIGTERM": (lambda st, feed, drain, rig: st.process.send_signal(signal.SIGTERM), False, 0.5),
    "SIGHUP": (lambda st, feed, drain, rig: st.process.send_signal(signal.SIGHUP), False, 0.5),
    "the end of the input": (lambda st, feed, drain, rig: feed.stop(), False, 1.5),
    "a stall of the output": (lambda st, feed, drain, rig: drain.stall(), False, 2.5),
    # Gone with audio left in the pipe: told from a stall.
    "the output's reader gone": (lambda st, feed, drain, rig: drain.stall_then_close(0.3), False, 1.5),
    "the watchdog": (None, True, 0.0),
    # The same transmitter run again after a halt: its second run lets go
    # on a signal as its first would.
    "SIGTERM in the run after a halt": (lambda st, feed, drain, rig: halt_then_signal(st, rig), False, 0.5),
    # The radio keys at the next slot but answers the key with an error. The
    # station never had PTT on, so it says no release: the radio is read
    # back (None), from that answer on.
    "a rig error": (lambda st, feed, drain, rig: rig.refuse_next_key(2 * FT4_SLOT + 3), False, None),
}


def halt_then_signal(st, rig):
    """halt, cq again, and SIGTERM once keyed in that second run: the time
    of the signal."""
    st.send("halt")
    assert released_within(rig, 3.0), "the halt did not release PTT"
    st.send("cq")
    assert keyed_within(rig, 2 * FT4_SLOT + 3), "never keyed in the second run"
    signalled = time.time()
    st.process.send_signal(signal.SIGTERM)
    return signalled


def run_way_out(tmp_path, name, rig):
    act, goes_on, within = WAYS_OUT[name]
    watchdog = ["--watchdog", 0.3] if act is None else []
    with lone_station(tmp_path, "--tx-hz", 1200, "--rigctld", rig.address, *watchdog, jobs=1) as (st, feed, drain):
        st.send("cq")
        # An even FT4 slot comes within 15 s.
        assert keyed_within(rig, 2 * FT4_SLOT + 3), f"{name}: never keyed: {st.events}"
        if act is None:
            # 18 s with no command: the watchdog cuts the CQ in progress or
            # keeps the next one from going out, and says so.
            assert st.wait_for("watchdog", 20) is not None, f"{name}: {st.events}"
        else:
            acted = time.time()
            # An act of several steps says when its last one was.
            acted = act(st, feed, drain, rig) or acted
        if act is not None and within is not None:
            # The station says PTT is off once the rig has taken the release:
            # timed by the station's own event, so that a loaded machine's
            # slow rigctl does not count against it.
            off = st.wait_for("ptt", within + 5, lambda e: e["on"] is False and e["_arrived"] >= acted)
            assert off is not None, f"{name}: PTT never said off: {st.events}"
            assert off["_arrived"] - acted <= within, f"{name}: PTT off {off['_arrived'] - acted:.2f} s after"
        assert released_within(rig, 3.0), f"{name}: the rig is still keyed"
        if goes_on:
            time.sleep(2 * FT4_SLOT)
            assert not rig.keyed(), f"{name}: keyed again with no command"
            assert st.process.poll() is None, f"{name}: the station ended"
            st.send("quit")
        status, err = st.finish(15)
        assert not rig.keyed(), f"{name}: keyed after the end"
        stopped = st.of_kind("stopped")
        return name, status, err, stopped[-1]["why"] if stopped else None


def test_ptt_is_released_on_every_way_out(tmp_path_factory):
    """Each way out on a station of its own, all at once: each keyed in a
    CQ, then taken out, and the dummy rig read back."""
    from conftest import KeyRefusingRig, Rigctld
    results, errors = {}, {}
    rigs = {name: KeyRefusingRig() if name == "a rig error" else Rigctld() for name in WAYS_OUT}
    # Made here: the factory is not for several threads at once.
    folders = {name: tmp_path_factory.mktemp(re.sub(r"\W+", "_", name)) for name in WAYS_OUT}

    def one(name):
        try:
            results[name] = run_way_out(folders[name], name, rigs[name])
        except BaseException as error:  # noqa: BLE001 - told below, case by case
            errors[name] = error

    threads = [threading.Thread(target=one, args=(name,)) for name in WAYS_OUT]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    for rig in rigs.values():
        rig.close()
    assert not errors, errors
    expected = {
        "halt": (0, "quit"),
        "quit": (0, "quit"),
        "the end of the commands": (0, "quit"),
        "SIGINT": (0, "SIGINT"),
        "SIGTERM": (0, "SIGTERM"),
        "SIGHUP": (0, "SIGHUP"),
        "the end of the input": (0, "end of input"),
        "a stall of the output": (252, "the audio output stalled"),
        "the output's reader gone": (252, "the audio output failed"),
        "the watchdog": (0, "quit"),
        "SIGTERM in the run after a halt": (0, "SIGTERM"),
        "a rig error": (250, "the radio failed"),
    }
    for name, (status, why) in expected.items():
        got = results[name]
        assert (got[1], got[3]) == (status, why), f"{name}: {got}"


@pytest.mark.parametrize("args, says", [
    ([], "--call is required"),
    (["--call", "K1ABC/MM"], "carry in full"),
    (["--call", "K1ABC", "--grid", "FN4"], "four or six characters"),
    (["--call", "K1ABC", "--grid", "FN42"], "--input is required"),
    (["--call", "K1ABC", "--grid", "FN42", "--input", "-"], "--control FILE"),
    (["--call", "K1ABC", "--grid", "FN42", "--input", "x", "-o", "-"], "standard output carries the events"),
    (["--call", "K1ABC", "--grid", "FN42", "--input", "x", "--tx-hz", "3000"], "--tx-hz must be 200 to 2500"),
    (["--call", "K1ABC", "--grid", "FN42", "--input", "x", "--watchdog", "0"], "--watchdog must be"),
    (["--call", "K1ABC", "--grid", "FN42", "--input", "x", "--report", "K1ABC", "FN42"], "--report needs --dial"),
])
def test_bad_options_are_refused_with_one_line(args, says):
    done = subprocess.run([program("skedtone-station"), *args], capture_output=True, text=True, timeout=20,
                          stdin=subprocess.DEVNULL)
    assert done.returncode == 255
    assert says in done.stderr and done.stderr.count("\n") == 1, done.stderr
    assert done.stdout == ""


def test_a_log_or_a_radio_that_cannot_be_had_is_refused_before_anything_is_written(tmp_path):
    output = tmp_path / "out.raw"
    output.write_bytes(b"earlier audio")
    base = [program("skedtone-station"), "--call", "K1ABC", "--grid", "FN42", "--input", str(tmp_path / "none"),
            "-o", str(output)]
    # The log in a folder that is not there.
    done = subprocess.run(base + ["--log", str(tmp_path / "no" / "log.adi")], capture_output=True, text=True,
                          timeout=20, stdin=subprocess.DEVNULL)
    assert done.returncode == 252 and "log" in done.stderr, done.stderr
    # A rigctld nobody runs: said with its address; the output and the log
    # are as they were.
    port = free_port()
    log = tmp_path / "log.adi"
    done = subprocess.run(base + ["--log", str(log), "--rigctld", f"127.0.0.1:{port}"], capture_output=True,
                          text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert done.returncode == 250, done.stderr
    assert f"no rigctld answers at 127.0.0.1:{port}" in done.stderr
    assert output.read_bytes() == b"earlier audio"
    assert not log.exists(), "a log made for a refused run is left behind"
    assert done.stdout == ""


def test_a_bad_command_is_an_error_event_and_the_station_goes_on(tmp_path, rigctld):
    with lone_station(tmp_path, "--rigctld", rigctld.address) as (st, feed, drain):
        for line in ("transmit now", "answer Q9XYZ", "tx-hz 9000", "send"):
            st.send(line)
        st.send("status")
        assert st.wait_for("station", 10, lambda e: True) is not None
        deadline = time.monotonic() + 10
        while len(st.of_kind("error")) < 4 and time.monotonic() < deadline:
            time.sleep(0.05)
        errors = [e["message"] for e in st.of_kind("error")]
        assert len(errors) == 4, errors
        assert "no such command" in errors[0] and "nothing heard from Q9XYZ" in errors[1]
        # Nothing was keyed, and the station still answers.
        assert not rigctld.keyed()
        st.send("status")
        time.sleep(1)
        assert len(st.of_kind("station")) == 3
        st.send("quit")
        assert st.finish()[0] == 0


def test_help_and_manual_page_name_the_same_options():
    done = subprocess.run([program("skedtone-station"), "--help"], capture_output=True, text=True, timeout=20)
    assert done.returncode == 0
    page = open(os.environ["SKEDTONE_STATION_MANUAL"]).read().replace("\\-", "-")
    synopsis = page[page.index(".SH SYNOPSIS"):page.index(".SH NEVER")]
    option = re.compile(r"(?:^|[^a-z0-9-])(--?[a-z][a-z0-9-]*)")
    # What the page says of other programs' options (rigctl's list,
    # rigctld's model and PTT type, skedtone-decode's JSON lines).
    others = {"-l", "-m", "-P", "--jsonl", "--live"}
    in_help = set(option.findall(done.stdout)) - others
    in_page = set(option.findall(synopsis)) - others
    assert in_help == in_page
