"""Plays a cu8 IQ stream into skedtone-skim --live at real-time pace, from
the start of a receive period on the wall clock, a second of silence after
it, and times each period's lines
against the end of their period.

    skim_live.py STREAM BYTES_PER_SECOND PERIOD_SECONDS -- SKEDTONE-SKIM ARGS...

Prints, per period, when its last line came after the period's end, and
the worst of them."""

import datetime
import json
import subprocess
import sys
import threading
import time


def main():
    stream, rate, period = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    command = sys.argv[sys.argv.index("--") + 1 :]
    data = open(stream, "rb").read()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    arrivals = []

    def read():
        for line in process.stdout:
            arrivals.append((time.time(), json.loads(line)))

    reader = threading.Thread(target=read)
    reader.start()
    # From the next period's start, in blocks of 10 ms, each when it is due.
    start = (time.time() // period + 1) * period
    time.sleep(start - time.time())
    block = int(rate / 100) // 2 * 2
    for at in range(0, len(data), block):
        due = start + at / rate
        wait = due - time.time()
        if wait > 0:
            time.sleep(wait)
        process.stdin.write(data[at : at + block])
        process.stdin.flush()
    # A receiver goes on streaming: a second of silence after the last
    # period, so that its end comes out of the filters as it would.
    silence = bytes([127, 128]) * (block // 2)
    for k in range(100):
        due = start + (len(data) + k * block) / rate
        time.sleep(max(0.0, due - time.time()))
        process.stdin.write(silence)
        process.stdin.flush()
    process.stdin.close()
    process.wait()
    reader.join()
    last = {}
    for when, decode in arrivals:
        begun = datetime.datetime.fromisoformat(decode["time"].replace("Z", "+00:00")).timestamp()
        last[begun] = max(last.get(begun, 0.0), when - (begun + period))
    for begun in sorted(last):
        count = sum(1 for _, d in arrivals if datetime.datetime.fromisoformat(d["time"].replace("Z", "+00:00")).timestamp() == begun)
        print(f"  period {time.strftime('%H:%M:%S', time.gmtime(begun))}: {count} decodes, the last {last[begun]:.2f} s after its end")
    print(f"  worst: {max(last.values()):.2f} s after a period's end" if last else "  no decodes")


if __name__ == "__main__":
    main()
