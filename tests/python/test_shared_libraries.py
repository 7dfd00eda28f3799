"""The C interfaces as shared libraries, loaded at run time as ctypes loads
them: each exports its C functions alone, and gives what the library
gives."""

import ctypes
import os
import subprocess

import numpy
import pytest

import skedtone


def library(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} not given (run through ctest)")
    return path


@pytest.mark.parametrize("variable", ["SKEDTONE_LIBRARY", "SKEDTONE_DECODER_LIBRARY"])
def test_only_the_c_interface_is_exported_under_a_versioned_soname(variable):
    path = library(variable)
    names = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True).stdout
    symbols = [line.split()[-1].split("@")[0] for line in names.splitlines()]
    exported = [s for s in symbols if not s.startswith("SKEDTONE_")]
    assert exported and all(s.startswith("skedtone_") for s in exported), exported
    soname = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    assert ".so.0]" in soname


def test_the_encoder_packs_as_the_library_does():
    lib = ctypes.CDLL(library("SKEDTONE_LIBRARY"))
    payload = (ctypes.c_uint8 * 10)()
    assert lib.skedtone_encode_message_text(payload, 10, b"CQ Q1ABC FN42") == 0
    assert bytes(payload) == skedtone.pack("CQ Q1ABC FN42")["payload"]
    text = ctypes.create_string_buffer(48)
    assert lib.skedtone_unpack_message(payload, 10, text, 48) == 0
    assert text.value == b"CQ Q1ABC FN42"
    lib.skedtone_result_text.restype = ctypes.c_char_p
    assert lib.skedtone_encode_message_text(payload, 9, b"CQ Q1ABC FN42") != 0


class Decode(ctypes.Structure):
    _fields_ = [("message", ctypes.c_char * 48), ("payload", ctypes.c_uint8 * 10), ("frequency", ctypes.c_double),
                ("dt", ctypes.c_double), ("snr", ctypes.c_double), ("a_priori", ctypes.c_int)]


def test_the_decoder_decodes_any_rate_as_the_package_does():
    lib = ctypes.CDLL(library("SKEDTONE_DECODER_LIBRARY"))
    lib.skedtone_decoder_new.restype = ctypes.c_void_p
    lib.skedtone_decoder_free.argtypes = [ctypes.c_void_p]
    lib.skedtone_decoder_decode_at.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_size_t,
                                               ctypes.c_int, ctypes.c_float, ctypes.c_float, ctypes.POINTER(Decode),
                                               ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    signals = [(1500, 0.1, -12, "CQ Q1ABC FN42"), (900, 0.3, -15, "Q1ABC Q9XYZ R-10")]
    samples, _ = skedtone.simulate(signals, rate=48000, seed=4)
    floats = numpy.ascontiguousarray(samples.astype(numpy.float32) / 32768.0)
    decoder = lib.skedtone_decoder_new(0)
    assert decoder
    decodes = (Decode * 16)()
    count = ctypes.c_size_t()
    result = lib.skedtone_decoder_decode_at(decoder, floats.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), floats.size,
                                            48000, 200.0, 3000.0, decodes, 16, ctypes.byref(count))
    lib.skedtone_decoder_free(decoder)
    assert result == 0
    expected = skedtone.Decoder().decode(floats, rate=48000)
    assert [decodes[i].message.decode() for i in range(count.value)] == [d.message for d in expected]
    assert [round(decodes[i].frequency, 6) for i in range(count.value)] == [round(d.freq, 6) for d in expected]
