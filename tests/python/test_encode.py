"""The encoder and the open steps from Python, against the programs."""

import json

import numpy
import pytest

import skedtone
from conftest import run

MESSAGES = ["CQ Q1ABC FN42", "Q1ABC Q9XYZ R-10", "<Q9XYZ> QJ4/Q1ABC RR73", "TNX ALL 73 GL"]


@pytest.mark.parametrize("mode", ["ft8", "ft4"])
@pytest.mark.parametrize("message", MESSAGES)
def test_encode_is_byte_for_byte_what_skedtone_writes(message, mode):
    args = [message, "1234.5"] + (["-ft4"] if mode == "ft4" else [])
    status, out, _ = run("skedtone", *args)
    assert status == 0
    audio = skedtone.encode(message, 1234.5, mode=mode)
    assert audio.dtype == numpy.int16
    assert audio.astype("<i2").tobytes() == out


def test_encode_gives_floats_and_other_rates_on_request():
    floats = skedtone.encode("CQ Q1ABC FN42", 1500, dtype=numpy.float32)
    assert floats.dtype == numpy.float32 and floats.size == 606720
    assert numpy.max(numpy.abs(floats)) <= 1.0
    # The 16-bit samples are the floats scaled by 32000 and truncated.
    pcm = skedtone.encode("CQ Q1ABC FN42", 1500)
    assert numpy.array_equal(numpy.trunc(floats * numpy.float32(32000.0)).astype(numpy.int16), pcm)
    assert skedtone.encode("CQ Q1ABC FN42", 1500, rate=12000).size == 79 * 1920
    assert skedtone.encode("CQ Q1ABC FN42", 1500, mode="ft4", rate=12000).size == 105 * 576


@pytest.mark.parametrize("mode", ["ft8", "ft4"])
def test_inspect_is_what_skedtone_inspect_reports(mode):
    args = ["Q1ABC Q9XYZ R-10", "--json"] + (["-ft4"] if mode == "ft4" else [])
    status, out, _ = run("skedtone-inspect", *args)
    assert status == 0
    assert skedtone.inspect("Q1ABC Q9XYZ R-10", mode) == json.loads(out)


def test_pack_unpack_and_tones_agree_with_the_report():
    for message in MESSAGES:
        packed = skedtone.pack(message)
        report = skedtone.inspect(message)
        assert len(packed["payload"]) == 10 and len(packed["bits"]) == 77
        assert packed["payload"].hex().upper() == report["payload"].replace(" ", "")
        assert packed["message_type"] == report["message_type"]
        assert packed["received"] == report["received"] == skedtone.unpack(packed["payload"])
        assert list(skedtone.tones(message)) == report["tones"]
        assert len(skedtone.tones(message, "ft4")) == 105
    fields = skedtone.pack("CQ Q1ABC FN42")["fields"]
    assert fields["message type"] == 1 and isinstance(fields["second call"], int)
    assert skedtone.pack("TNX ALL 73 GL")["subtype"] == 0
    assert skedtone.pack("CQ Q1ABC FN42")["subtype"] is None
