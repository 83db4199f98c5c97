"""Hostile numbers and addresses: what a forge hands out, or an operator's
configuration holds, must never turn into a wrapped-around limit, a job run
under the wrong number, or a token sent in clear to a guessed address."""

import json
import os
import socket

import pytest

from conftest import BUSYBOX


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(tmp_path, url, token="runner-token-value"):
    config = tmp_path / "config.yml"
    config.write_text(f"url: {url}\ntoken: {token}\nwork_dir: {tmp_path}\nui_listen: \"off\"\n")
    return config


# --- numbers from the server and the settings file ---

@pytest.mark.usefixtures("docker_ready")
@pytest.mark.parametrize("timeout_seconds,settings", [
    (10_000_000_000, {"concurrency": 1}),                             # centuries from the server
    (2**63 - 1, {"concurrency": 1}),                                  # the largest int64
    (0, {"concurrency": 1, "job_timeout_min": 10**17}),               # the runner's own cap
    (3600, {"concurrency": 1, "job_timeout_min": 2**63 - 1}),         # its minutes overflow in seconds
])
def test_huge_time_limits_let_the_job_run(start_runner, forge, timeout_seconds, settings):
    url, sha = forge.create_repo("limits", {"README.md": "hi\n"})
    job = forge.add_job(clone_url=url, sha=sha, image=BUSYBOX, script="echo ran to the end",
                        timeout_seconds=timeout_seconds)
    runner = start_runner(settings, once=True)
    report = forge.wait_finished(job, timeout=60)
    assert report == {"status": "success", "message": ""}
    assert "ran to the end" in forge.logs(job).lines
    assert runner.proc.wait(30) == 0


@pytest.mark.parametrize("member,value", [
    ("job_id", "18446744073709551615"),
    ("job_id", "9223372036854775808"),
    ("timeout_seconds", "1e30"),
    ("timeout_seconds", "36.5"),
])
def test_out_of_range_numbers_are_undecodable_payloads(start_runner, forge, tmp_path, member, value):
    from devforge import job_payload
    payload = job_payload(7, script="echo must not run", image=BUSYBOX)
    raw = json.dumps(payload).replace(f'"{member}": {json.dumps(payload[member])}', f'"{member}": {value}', 1)
    assert value in raw
    forge.enqueue_job(raw.encode())
    runner = start_runner({"concurrency": 1})
    line = runner.wait_line("msg=poll")
    assert f"json: cannot unmarshal number into field {member} of type int64" in line
    assert runner.stop() == 0
    # Nothing ran: no job path was used and no workspace was made.
    assert [r.path for r in forge.requests() if "/jobs/" in r.path and r.endpoint != "request"] == []
    assert not (tmp_path / "work").exists() or os.listdir(tmp_path / "work") == []


# --- the server address ---

@pytest.mark.parametrize("url", ["{hostport}", "{hostport}/", "localhost:{port}", "ftp://{hostport}"])
def test_run_refuses_an_address_without_http_scheme_before_any_request(run_binary, forge, tmp_path, url):
    hostport = forge.url.split("://", 1)[1]
    url = url.format(hostport=hostport, port=forge.port)
    config = write_config(tmp_path, url, forge.runner_token)
    r = run_binary("run", "--config", str(config))
    assert r.returncode == 1
    shown = url.rstrip("/")
    scheme = "ftp" if shown.startswith("ftp://") else ""
    assert r.stderr == (f'vantrel-runner: cannot reach Vantrel: Post "{shown}/api/v1/runner/heartbeat": '
                        f'unsupported protocol scheme "{scheme}"\n')
    assert forge.requests() == []
    assert forge.runner_token not in r.stderr


def test_register_refuses_an_address_without_scheme_before_any_request(run_binary, tmp_path):
    from devforge import Forge
    with Forge(registration_token="vtr_reg_secret_value") as f:
        hostport = f.url.split("://", 1)[1]
        config = tmp_path / "etc" / "config.yml"
        r = run_binary("register", "--url", hostport, "--token", "vtr_reg_secret_value", "--config", str(config))
        assert r.returncode == 1
        assert r.stderr == (f'vantrel-runner: Post "{hostport}/api/v1/runners/register": '
                            'unsupported protocol scheme ""\n')
        assert f.requests() == []
        assert f.registrations() == []
    assert not config.exists()


def test_scheme_letter_case_does_not_matter(start_runner, forge, binary, tmp_path):
    from conftest import Runner
    url = "HTTP://" + forge.url.split("://", 1)[1]
    runner = Runner(binary, str(tmp_path), url, forge.runner_token, {"concurrency": 1})
    try:
        runner.wait_line('msg="vantrel-runner started"')
        assert forge.heartbeats()
    finally:
        assert runner.stop() == 0


def test_credentials_in_the_address_never_reach_errors(run_binary, tmp_path):
    port = closed_port()
    config = write_config(tmp_path, f"http://alice:pa55w0rd-secret@127.0.0.1:{port}/")
    r = run_binary("run", "--config", str(config))
    assert r.returncode == 1
    assert r.stderr == (f'vantrel-runner: cannot reach Vantrel: Post "http://***@127.0.0.1:{port}'
                        '/api/v1/runner/heartbeat": connect: connection refused\n')

    r = run_binary("register", "--url", f"https://alice:pa55w0rd-secret@127.0.0.1:{port}", "--token", "reg",
                   "--config", str(tmp_path / "new.yml"))
    assert r.returncode == 1
    assert r.stderr.startswith(f'vantrel-runner: Post "https://***@127.0.0.1:{port}/api/v1/runners/register": ')
    assert "pa55w0rd" not in r.stderr and "alice" not in r.stderr


def test_credentials_in_the_address_never_reach_the_service_log(forge, binary, tmp_path):
    from conftest import Runner
    url = forge.url.replace("http://", "http://alice:pa55w0rd-secret@", 1)
    runner = Runner(binary, str(tmp_path), url, forge.runner_token, {"concurrency": 1})
    try:
        line = runner.wait_line('msg="vantrel-runner started"')
        assert f"url=http://***@{forge.url.split('://', 1)[1]} " in line, line
    finally:
        assert runner.stop() == 0
    assert not any("pa55w0rd" in line or "alice" in line for line in runner.lines), runner.lines
