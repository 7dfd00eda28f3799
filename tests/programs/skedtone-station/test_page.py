"""The station's page in a real browser (Debian's chromium, headless,
driven by playwright-core from npm), and its safety rules tried with raw
WebSocket requests. A second station calls CQ through the test's channel;
the page shows it, a click answers it, the contact goes into the Log
section and the ADIF file, and Halt stops transmitting."""

import base64
import json
import os
import socket
import subprocess
import time
from datetime import datetime

import pytest

from conftest import Channel, Station, free_port, program, read_adif_records
from test_station import FT4_SLOT, fifos, lone_station, station_args

DRIVER = os.path.join(os.path.dirname(__file__), "page_driver.mjs")


def node_modules():
    path = os.environ.get("NODE_MODULES", "")
    if not path or not os.path.isdir(os.path.join(path, "playwright-core")):
        pytest.skip("playwright-core not installed (./test installs it)")
    return path


def wait_for_page(port, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the page did not come up")


def test_a_contact_made_from_the_page(tmp_path, rigctld):
    modules = node_modules()
    f = fifos(tmp_path, "a_in", "a_out", "b_in", "b_out")
    log_b = str(tmp_path / "b.adi")
    port = free_port()
    a = Station(*station_args("K1ABC", "FN42", f["a_in"], f["a_out"], str(tmp_path / "a.adi"), "--tx-hz", 1000))
    b = Station(*station_args("W9XYZ", "EN37", f["b_in"], f["b_out"], log_b, "--tx-hz", 1600, "--rigctld",
                              rigctld.address, "--dial", 14_080_000, "--web", f"127.0.0.1:{port}"))
    channel = Channel([(f["a_out"], f["a_in"]), (f["b_out"], f["b_in"])], snr=-10)
    channel.start()
    screenshot = os.environ.get("SKEDTONE_PAGE_SCREENSHOT", str(tmp_path / "page.png"))
    try:
        wait_for_page(port)
        a.send("cq")
        driver = subprocess.run(["node", DRIVER, f"http://127.0.0.1:{port}/", screenshot, "CQ K1ABC FN42", "K1ABC"],
                                capture_output=True, text=True, timeout=240,
                                env=dict(os.environ, NODE_PATH=modules))
        seen = json.loads(driver.stdout.strip().splitlines()[-1]) if driver.stdout.strip() else {}
        keyed_after_halt = rigctld.keyed()
        b.send("quit")
        a.send("quit")
        assert b.finish()[0] == 0
        a.finish()
    finally:
        a.kill()
        b.kill()
        channel.stop()
    assert "error" not in seen, (seen, driver.stderr[-2000:])
    assert seen["consoleErrors"] == [] and seen["failedRequests"] == [], seen
    assert seen["waterfallMoved"]
    # The CQ shows within 2 s of its period's end, marked as a CQ in words.
    period = datetime.fromisoformat(seen["cqPeriod"].replace("Z", "+00:00")).timestamp()
    assert seen["cqShownAt"] < period + FT4_SLOT + 2.0, seen
    assert "CQ" in seen["cqMarks"]
    assert seen["logHeading"] == "Log" and "K1ABC" in seen["logRow"] and "FN42" in seen["logRow"]
    assert seen["secondSeesLog"]
    steps = {s["name"]: s["at"] for s in seen["steps"]}
    assert steps["released"] - steps["halt pressed"] < 1.0
    assert not keyed_after_halt
    records = read_adif_records(log_b)
    assert [r["CALL"] for r in records] == ["K1ABC"]
    assert os.path.getsize(screenshot) > 10000


def upgrade(port, target="/ws", origin=None, host=None):
    """A raw WebSocket upgrade: the status line of the answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        lines = [f"GET {target} HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}", "Upgrade: websocket",
                 "Connection: Upgrade", "Sec-WebSocket-Version: 13",
                 "Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)).decode()]
        if origin is not None:
            lines.append(f"Origin: {origin}")
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        answer = s.recv(4096).decode(errors="replace")
        return answer.split("\r\n", 1)[0]


def websocket_text(sock, text):
    """One masked text frame, as a browser sends it."""
    data = text.encode()
    mask = os.urandom(4)
    header = bytes([0x81, 0x80 | len(data)]) + mask
    sock.sendall(header + bytes(b ^ mask[k % 4] for k, b in enumerate(data)))


def read_frames(sock, until, timeout=10):
    """The text frames the station sends until one that `until` takes."""
    sock.settimeout(timeout)
    buffer = b""
    got = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        while len(buffer) >= 2:
            length = buffer[1] & 0x7F
            at = 2
            if length == 126:
                length, at = int.from_bytes(buffer[2:4], "big"), 4
            elif length == 127:
                length, at = int.from_bytes(buffer[2:10], "big"), 10
            if len(buffer) < at + length:
                break
            payload, buffer = buffer[at:at + length], buffer[at + length:]
            for line in payload.decode().splitlines():
                event = json.loads(line)
                got.append(event)
                if until(event):
                    return got
        more = sock.recv(65536)
        if not more:
            break
        buffer += more
    return got


@pytest.fixture
def page_station(tmp_path, rigctld):
    """A station with its page on 127.0.0.1 and a token: (port, station, rig)."""
    port = free_port()
    with lone_station(tmp_path, "--rigctld", rigctld.address, "--web", f"127.0.0.1:{port}", "--web-token",
                      "sesame-1234") as (st, _, _):
        wait_for_page(port)
        yield port, st, rigctld


def test_the_page_refuses_what_could_key_the_radio_for_someone_else(page_station):
    port, st, rig = page_station
    own = f"http://127.0.0.1:{port}"
    refused = {
        "another site's page": ("/ws?token=sesame-1234", "http://evil.example", None),
        "no origin": ("/ws?token=sesame-1234", None, None),
        "no token": ("/ws", own, None),
        "a wrong token": ("/ws?token=sesame-9999", own, None),
        "a token one short": ("/ws?token=sesame-123", own, None),
    }
    for name, (target, origin, host) in refused.items():
        assert upgrade(port, target, origin, host) == "HTTP/1.1 403 Forbidden", name
    assert upgrade(port, "/ws?token=sesame-1234", own) == "HTTP/1.1 101 Switching Protocols"
    # A bad command over the WebSocket is an error event, and the station
    # goes on: nothing keyed, and it still answers.
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall((f"GET /ws?token=sesame-1234 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: {key}\r\n"
                   f"Origin: {own}\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += s.recv(1)
        assert answer.startswith(b"HTTP/1.1 101")
        websocket_text(s, "transmit everything")
        got = read_frames(s, lambda e: e["event"] == "error")
        assert got and got[-1]["event"] == "error" and "no such command" in got[-1]["message"], got
        assert got[0]["event"] == "station"  # the page's first event, kept for every browser
        websocket_text(s, "status")
        got = read_frames(s, lambda e: e["event"] == "state")
        assert got[-1]["event"] == "state"
        assert not rig.keyed()
        # A CQ from the page, and the browser gone at once: the station
        # carries on, on the air in its next even slot.
        websocket_text(s, "cq")
        read_frames(s, lambda e: e["event"] == "state" and e["step"] == "calling cq")
    assert st.process.poll() is None
    deadline = time.monotonic() + 2 * FT4_SLOT + 3
    while not rig.keyed() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert rig.keyed(), "the station stopped when the browser went"
    st.send("halt")
    deadline = time.monotonic() + 1
    while rig.keyed() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not rig.keyed()
    # Commands from the page count as the operator's: the terminal sees them.
    assert st.wait_for("error", 5, lambda e: "no such command" in e["message"]) is not None


def test_without_a_token_the_page_is_for_this_machine_only(tmp_path):
    # Any other address without a token: refused before anything is bound.
    port = free_port()
    done = subprocess.run([program("skedtone-station"), "--call", "K1ABC", "--grid", "FN42", "--input",
                           str(tmp_path / "none"), "--web", f"0.0.0.0:{port}"], capture_output=True, text=True,
                          timeout=20, stdin=subprocess.DEVNULL)
    assert done.returncode == 255 and "--web-token" in done.stderr, done.stderr
    # On 127.0.0.1 without a token, a host name that is not this machine's
    # (a name rebound to 127.0.0.1) is refused, even from its own origin.
    with lone_station(tmp_path, "--web", f"127.0.0.1:{port}") as (st, _, _):
        wait_for_page(port)
        assert upgrade(port, "/ws", f"http://rebound.example:{port}", f"rebound.example:{port}") == \
            "HTTP/1.1 403 Forbidden"
        assert upgrade(port, "/ws", f"http://localhost:{port}", f"localhost:{port}") == \
            "HTTP/1.1 101 Switching Protocols"
        st.send("quit")
        assert st.finish()[0] == 0


def test_a_page_that_cannot_be_served_refuses_the_run_and_leaves_no_log(tmp_path):
    """Its port taken on 127.0.0.1: said, status 252, and the log made for
    the run is not left behind, as for every other refusal."""
    with socket.create_server(("127.0.0.1", 0)) as taken:
        port = taken.getsockname()[1]
        log = tmp_path / "log.adi"
        done = subprocess.run([program("skedtone-station"), "--call", "K1ABC", "--grid", "FN42", "--input", "/dev/zero",
                               "--rate", "48000", "-o", str(tmp_path / "out.raw"), "--log", str(log), "--web",
                               f"127.0.0.1:{port}"], capture_output=True, text=True, timeout=20,
                              stdin=subprocess.DEVNULL)
    assert done.returncode == 252, done.stderr
    assert f"cannot serve the page on 127.0.0.1:{port}" in done.stderr, done.stderr
    assert not log.exists(), "a log made for a refused run is left behind"
    assert done.stdout == ""
