"""Shared fixtures of the integration tests: the built binary and helpers
to run it."""

import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def binary():
    path = os.environ.get("VANTREL_BIN") or os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "src", "app", "vantrel-runner")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        pytest.fail(f"vantrel-runner binary not found at {path}; build first or set VANTREL_BIN")
    return path


@pytest.fixture
def run_binary(binary):
    """Runs the binary to its end with a clean environment plus `env`."""

    def run(*args, env=None, timeout=30):
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
        full_env.update(env or {})
        return subprocess.run([binary, *args], env=full_env, capture_output=True, text=True,
                              timeout=timeout)

    return run
