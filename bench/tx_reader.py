# A sound card on the real clock for bench/tx: reads frames of FRAME_BYTES
# from standard input at exactly RATE a second, and for each transmission
# in the stream prints when its first sample is heard against the start of
# its slot (PERIOD seconds on the UTC grid) + 0.5 s: "SLOT ERROR_SECONDS
# FIRST_SYMBOL" (a late start, which begins at a later symbol boundary of
# SYMBOL seconds, is timed against that boundary). As a sound card does, it
# starts playing when the first frame arrives: frame k is heard at
# t0 + k / RATE, t0 the arrival of frame 0. A transmission rises over a
# raised-cosine ramp, so its first LEAD samples round to 0: its first sample
# is heard LEAD frames before the first that is not silence.
import sys
import time

frame_bytes, rate, period, lead = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
symbol = float(sys.argv[5])
source = sys.stdin.buffer.raw
# The first frame starts the clock.
first_frame = b""
while len(first_frame) < frame_bytes:
    chunk = source.read(frame_bytes - len(first_frame))
    if not chunk:
        sys.exit(0)
    first_frame += chunk
t0 = time.time()
frames = 1          # frames read so far
last_sound = None   # the last frame that was not silence
late_reads = 0
while True:
    now = time.time()
    due = int((now - t0) * rate) - frames
    if due > 0:
        want = due * frame_bytes
        data = b""
        while len(data) < want:
            chunk = source.read(want - len(data))
            if not chunk:
                break
            data += chunk
        if not data:
            break
        if time.time() - now > 0.002:
            late_reads += 1
        stripped = data.lstrip(b"\0")
        if stripped:
            first = frames + (len(data) - len(stripped)) // frame_bytes
            # A tenth of a second of silence ends a transmission.
            if last_sound is None or first - last_sound > rate // 10:
                heard = t0 + (first - lead) / rate
                slot = (heard // period) * period
                late = heard - (slot + 0.5)
                first_symbol = max(0, round(late / symbol))
                print(f"{slot:.1f} {late - first_symbol * symbol:+.6f} {first_symbol}", flush=True)
            last_sound = frames + (len(data.rstrip(b"\0")) - 1) // frame_bytes
        frames += len(data) // frame_bytes
    time.sleep(0.001)
if late_reads:
    print(f"reader: {late_reads} reads waited for data", file=sys.stderr)
