"""What skedtone-station's process tests share: the program run with its
events read back as they come, Hamlib's dummy rig behind a rigctld on
127.0.0.1 with its key read back by rigctl, and a channel that carries two
stations' audio to each other in real time through noise."""

import json
import os
import queue
import socket
import subprocess
import threading
import time

import numpy as np
import pytest

RATE = 48000
# The transmitter's full scale, and how much of it reaches the channel.
TX_AMPLITUDE = 32000 * 0.02


def program(name):
    path = os.environ.get(name.upper().replace("-", "_"))
    if not path:
        pytest.skip(f"{name} not given (run through ctest)")
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Rigctld:
    """Hamlib's dummy rig on 127.0.0.1, keyed only as -P RIG lets it be."""

    def __init__(self):
        self.port = free_port()
        self.process = subprocess.Popen([program("rigctld"), "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t",
                                         str(self.port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("rigctld did not start")

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def ask(self, *command):
        done = subprocess.run([program("rigctl"), "-m", "2", "-r", self.address, *command], capture_output=True,
                              text=True, timeout=10)
        return done.stdout.strip()

    def keyed(self):
        return self.ask("t") == "1"

    def close(self):
        self.process.kill()
        self.process.wait()


class KeyRefusingRig:
    """A Rigctld behind a relay on 127.0.0.1 that, once armed, passes the
    next key command (T 1) to the radio but answers it with an error: a
    radio that keys and then reports a fault. Everything else passes as it
    is; Hamlib's NET rigctl keeps one connection and waits for each reply."""

    def __init__(self):
        self.rig = Rigctld()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.armed = threading.Event()
        self.refused = threading.Event()
        self.refused_at = None
        self.closing = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def ask(self, *command):
        return self.rig.ask(*command)

    def keyed(self):
        return self.rig.keyed()

    def refuse_next_key(self, timeout):
        """Arms the relay and returns when it refused a key: its time."""
        self.armed.set()
        assert self.refused.wait(timeout), "the radio was not keyed again"
        return self.refused_at

    def _serve(self):
        self.listener.settimeout(0.2)
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                continue
            with client, socket.create_connection(("127.0.0.1", self.rig.port)) as server:
                self._relay(client, server)

    def _relay(self, client, server):
        client.settimeout(0.1)
        server.settimeout(0.1)
        swallow = False  # the radio's answer to a key being refused
        from_server = b""
        while not self.closing:
            try:
                data = client.recv(4096)
                if not data:
                    return
                for line in data.splitlines(keepends=True):
                    words = line.split()
                    if self.armed.is_set() and not self.refused.is_set() and words[:1] == [b"T"] and words[-1:] == [b"1"]:
                        swallow = True
                    server.sendall(line)
            except socket.timeout:
                pass
            try:
                from_server += server.recv(4096)
            except socket.timeout:
                pass
            while b"\n" in from_server:
                line, from_server = from_server.split(b"\n", 1)
                if swallow and line.startswith(b"RPRT"):
                    swallow = False
                    self.refused_at = time.time()
                    self.refused.set()
                    client.sendall(b"RPRT -9\n")
                else:
                    client.sendall(line + b"\n")

    def close(self):
        self.closing = True
        self.listener.close()
        self.thread.join(timeout=5)
        self.rig.close()


@pytest.fixture
def rigctld():
    rig = Rigctld()
    yield rig
    rig.close()


class Station:
    """skedtone-station as a process: commands to its standard input, its
    events read from its standard output as they come."""

    def __init__(self, *args, stdin=subprocess.PIPE):
        self.process = subprocess.Popen([program("skedtone-station"), *map(str, args)], stdin=stdin,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.events = []
        self._new = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            event = json.loads(line)
            event["_arrived"] = time.time()
            self.events.append(event)
            self._new.put(event)
        self._new.put(None)

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def wait_for(self, kind, timeout, where=lambda e: True):
        """The first event of `kind` that `where` takes, waiting at most
        `timeout` seconds; None when none came."""
        for event in self.events:
            if event["event"] == kind and where(event):
                return event
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                event = self._new.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if event is None:
                return None
            if event["event"] == kind and where(event):
                return event
        return None

    def of_kind(self, kind):
        return [e for e in self.events if e["event"] == kind]

    def finish(self, timeout=20):
        """Its exit status and standard error, once it has ended."""
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        self._reader.join(timeout=5)
        return self.process.returncode, self.process.stderr.read().decode(errors="replace")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Channel:
    """Each station's output stream, read at the real clock's pace, reaches
    the other's input through white noise at `snr` dB in 2500 Hz, and its
    own input too, as loud (a receiver that hears its own transmitter: the
    station must not take it for a station heard). Runs on a thread until
    stop()."""

    BLOCK = 960  # 20 ms

    def __init__(self, pairs, snr, seed=1):
        # pairs: [(output FIFO, input FIFO)] of each station, the first's
        # output reaching the second's input and the second's the first's.
        self.pairs = pairs
        power = TX_AMPLITUDE ** 2 / 2
        self.sigma = np.sqrt(power * (RATE / 2) / (2500.0 * 10 ** (snr / 10)))
        self.rng = np.random.default_rng(seed)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()

    def _run(self):
        # In the order the stations open them: their outputs first.
        outputs = [open(o, "rb", buffering=0) for o, _ in self.pairs]
        inputs = [open(i, "wb", buffering=0) for _, i in self.pairs]
        start = time.monotonic()
        # A quarter of a second of noise first: a station reads the start of
        # its input (4 KiB) before its transmitter begins to write.
        for target in inputs:
            target.write(self.rng.normal(0.0, self.sigma, RATE // 4).astype("<i2").tobytes())
        blocks = 0
        try:
            while not self.done.is_set():
                heard = []
                for out in outputs:
                    data = b""
                    while len(data) < 2 * self.BLOCK:
                        more = out.read(2 * self.BLOCK - len(data))
                        if not more:
                            return
                        data += more
                    heard.append(np.frombuffer(data, dtype="<i2").astype(np.float64) * 0.02)
                for k, target in enumerate(inputs):
                    noisy = heard[0] + heard[1] + self.rng.normal(0.0, self.sigma, self.BLOCK)
                    target.write(np.clip(noisy, -32767, 32767).astype("<i2").tobytes())
                blocks += 1
                ahead = start + blocks * self.BLOCK / RATE - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
        except (BrokenPipeError, OSError):
            return
        finally:
            for f in inputs + outputs:
                try:
                    f.close()
                except OSError:
                    pass

    def stop(self):
        self.done.set()
        self.thread.join(timeout=5)


def read_adif_records(path):
    """(field name -> value) of each record of an ADIF file, as plainly as
    ADIF says: <NAME:LENGTH>value, records ended by <EOR>."""
    import re
    text = open(path, encoding="ascii").read()
    body = text.split("<EOH>", 1)[1] if "<EOH>" in text else text
    records = []
    for chunk in body.split("<EOR>")[:-1]:
        fields = {}
        for m in re.finditer(r"<([A-Za-z_]+):(\d+)(?::[A-Za-z])?>", chunk):
            fields[m.group(1).upper()] = chunk[m.end():m.end() + int(m.group(2))]
        records.append(fields)
    return records
