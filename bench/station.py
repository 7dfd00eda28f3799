"""skedtone-station on the real clock: two FT4 stations make EXCHANGES
contacts through a channel that takes each one's output as a sound card
plays it (exactly 48000 frames a second from its first read, looked at once
a millisecond, as bench/tx_reader.py does) and gives both inputs the sum of
the two in noise at -10 dB. K1ABC calls CQ; W9XYZ answers each CQ it
hears. For every transmission: when its first sample is heard against its
slot's start + 0.5 s, replies (answers to a decode of the period before)
apart from the CQs, against a target of 20 ms; and how many contacts both
logged.

    bench/station.py [EXCHANGES]      default 20 (about 8 minutes each 8)

Needs numpy, the build in build-bench (made here), and rigctld.
"""

import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RATE = 48000
PERIOD = 7.5
GAIN = 0.02           # of the transmitter's full scale, into the channel
SNR = -10.0
TARGET = 0.020


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build-bench"), "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", os.path.join(ROOT, "build-bench"), "-j", "--target", "skedtone-station",
                    "skedtone"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build-bench", "bin")


def ramp_lead(bin_dir):
    """The samples of a transmission that round to 0 before its first that
    does not: its first sample is heard that much before the first sound."""
    pcm = subprocess.run([os.path.join(bin_dir, "skedtone"), "CQ K1ABC FN42", "1000", "-ft4"], capture_output=True,
                         check=True).stdout
    return (len(pcm) - len(pcm.lstrip(b"\0"))) // 2


class Station:
    def __init__(self, bin_dir, *args):
        self.process = subprocess.Popen([os.path.join(bin_dir, "skedtone-station"), *map(str, args)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.events = queue.Queue()
        self.all = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            event = json.loads(line)
            self.all.append(event)
            self.events.put(event)

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()


class SoundCardChannel:
    """Each output read by a sound card of its own: exactly RATE frames a
    second from its first frame, looked at once a millisecond, frame k heard
    at t0 + k / RATE. What both play is mixed in noise into both inputs, 20
    ms at a time, by a third thread that never holds up the cards."""

    BLOCK = 960

    def __init__(self, pairs, lead):
        self.pairs, self.lead = pairs, lead
        power = (32000 * GAIN) ** 2 / 2
        self.sigma = np.sqrt(power * (RATE / 2) / (2500.0 * 10 ** (SNR / 10)))
        self.rng = np.random.default_rng(3)
        self.done = threading.Event()
        self.starts = [[], []]  # per station: when each transmission's first sample is heard
        self.played = [queue.Queue(), queue.Queue()]

    def start(self):
        for k, (out, _) in enumerate(self.pairs):
            threading.Thread(target=self._card, args=(k, out), daemon=True).start()
        threading.Thread(target=self._mix, daemon=True).start()

    def _card(self, k, path):
        with open(path, "rb", buffering=0) as out:
            first = out.read(2)
            if len(first) < 2:
                return
            t0, frames, last_sound = time.time(), 1, None
            while not self.done.is_set():
                due = int((time.time() - t0) * RATE) - frames
                if due <= 0:
                    time.sleep(0.001)
                    continue
                data = b""
                while len(data) < 2 * due:
                    more = out.read(2 * due - len(data))
                    if not more:
                        return
                    data += more
                samples = np.frombuffer(data, dtype="<i2")
                sound = np.flatnonzero(samples)
                if len(sound):
                    start = frames + int(sound[0])
                    if last_sound is None or start - last_sound > RATE // 10:
                        self.starts[k].append(t0 + (start - self.lead) / RATE)
                    last_sound = frames + int(sound[-1])
                frames += due
                self.played[k].put(samples.astype(np.float64) * GAIN)

    def _mix(self):
        inputs = [open(i, "wb", buffering=0) for _, i in self.pairs]
        for target in inputs:
            target.write(self.rng.normal(0.0, self.sigma, RATE // 4).astype("<i2").tobytes())
        pending = [np.zeros(0), np.zeros(0)]
        try:
            while not self.done.is_set():
                for k in range(2):
                    while len(pending[k]) < self.BLOCK:
                        pending[k] = np.concatenate([pending[k], self.played[k].get()])
                mixed = pending[0][:self.BLOCK] + pending[1][:self.BLOCK]
                pending = [p[self.BLOCK:] for p in pending]
                for target in inputs:
                    noisy = mixed + self.rng.normal(0.0, self.sigma, self.BLOCK)
                    target.write(np.clip(noisy, -32767, 32767).astype("<i2").tobytes())
        except OSError:
            return


def main():
    exchanges = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    bin_dir = build()
    lead = ramp_lead(bin_dir)
    work = tempfile.mkdtemp()
    fifo = {}
    for name in ("a_in", "a_out", "b_in", "b_out"):
        fifo[name] = os.path.join(work, name)
        os.mkfifo(fifo[name])
    port = 45000 + os.getpid() % 1000
    rig = subprocess.Popen(["rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", str(port)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    common = ["--ft4", "--rate", RATE, "--jobs", 2, "--dial", 14_080_000]
    a = Station(bin_dir, "--call", "K1ABC", "--grid", "FN42", "--input", fifo["a_in"], "-o", fifo["a_out"],
                "--tx-hz", 1000, "--rigctld", f"127.0.0.1:{port}", "--log", os.path.join(work, "a.adi"), *common)
    b = Station(bin_dir, "--call", "W9XYZ", "--grid", "EN37", "--input", fifo["b_in"], "-o", fifo["b_out"],
                "--tx-hz", 1600, "--log", os.path.join(work, "b.adi"), *common)
    channel = SoundCardChannel([(fifo["a_out"], fifo["a_in"]), (fifo["b_out"], fifo["b_in"])], lead)
    channel.start()
    a.send("cq")
    logged = 0
    idle = True
    deadline = time.monotonic() + exchanges * 10 * PERIOD + 60
    while logged < exchanges and time.monotonic() < deadline:
        try:
            event = b.events.get(timeout=1)
        except queue.Empty:
            continue
        if event["event"] == "decode" and event["message"] == "CQ K1ABC FN42" and idle:
            b.send("answer K1ABC")
            idle = False
        elif event["event"] == "state" and event["step"] == "idle":
            idle = True
        elif event["event"] == "logged":
            logged += 1
            a.send("cq")  # the operator is there: the watchdog is kept quiet
            print(f"  contact {logged} of {exchanges} logged by W9XYZ", file=sys.stderr, flush=True)
    time.sleep(2 * PERIOD)
    for st in (a, b):
        st.send("quit")
    for st in (a, b):
        st.process.wait(timeout=30)
    channel.done.set()
    rig.kill()

    print(f"== two FT4 stations, {logged} contacts, through a sound card's clock at {SNR:+.0f} dB")
    for k, (st, name) in enumerate(((a, "K1ABC"), (b, "W9XYZ"))):
        txs = [e for e in st.all if e["event"] == "tx"]
        starts = channel.starts[k]
        errors_reply, errors_cq = [], []
        for tx, heard in zip(txs, starts):
            slot = np.floor(heard / PERIOD) * PERIOD
            error = heard - (slot + 0.5)
            (errors_cq if tx["message"].startswith("CQ ") else errors_reply).append(error)
        for label, errors in (("replies", errors_reply), ("CQs", errors_cq)):
            if not errors:
                continue
            worst = max(errors, key=abs)
            print(f"{name} {label}: {len(errors)}, first sample against slot + 0.5 s: mean "
                  f"{np.mean(errors) * 1000:+.2f} ms, worst {worst * 1000:+.2f} ms (target within 20 ms: "
                  f"{'met' if abs(worst) <= TARGET else 'NOT met'})")
        late = [e for e in st.all if e["event"] == "tx-late"]
        cut = [e for e in st.all if e["event"] == "decode" and e["cut_short"]]
        logs = [e for e in st.all if e["event"] == "logged"]
        print(f"{name}: {len(logs)} logged, {len(late)} said late, {len(cut)} decodes cut short")


if __name__ == "__main__":
    main()
