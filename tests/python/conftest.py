"""What the Python package's tests share: the programs they compare it
with, which ctest names in the environment."""

import os
import subprocess

import pytest


def program(name):
    path = os.environ.get(name.upper().replace("-", "_"))
    if not path:
        pytest.skip(f"{name} not given (run through ctest)")
    return path


def run(name, *args, stdin=None):
    """A program's (status, standard output bytes, standard error text)."""
    done = subprocess.run([program(name), *map(str, args)], input=stdin, capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")
