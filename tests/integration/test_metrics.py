"""The Prometheus endpoint of `run`: scraped during and after a real job on
the development forge and read with the reference text parser."""

import os
import socket
import urllib.error
import urllib.request

import pytest
from prometheus_client.parser import text_string_to_metric_families

from conftest import BUSYBOX


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as r:
        assert r.status == 200
        assert r.headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
        text = r.read().decode()
    families = {f.name: f for f in text_string_to_metric_families(text)}
    values = {}
    for fam in families.values():
        for s in fam.samples:
            values[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return families, values


def value(values, name, **labels):
    return values[(name, tuple(sorted(labels.items())))]


def listening_ports(pid):
    """TCP ports the process listens on, from its sockets' inodes."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            rows = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if cols[3] == "0A" and cols[9] in inodes:  # LISTEN
                ports.add(int(cols[1].rsplit(":", 1)[1], 16))
    return ports


@pytest.mark.usefixtures("docker_ready")
def test_job_counters_move_during_and_after_a_job(start_runner, forge):
    url, sha = forge.create_repo("demo", {"README.md": "hi\n"})
    job = forge.add_job(script="echo started\nsleep 3\necho done\n", clone_url=url, sha=sha, image=BUSYBOX)
    port = free_port()
    runner = start_runner({"concurrency": 2}, extra_config=f"metrics_listen: 127.0.0.1:{port}\n")
    runner.wait_line('msg=metrics listen=127.0.0.1:')

    forge.wait_for(lambda: "started" in forge.logs(job).lines, timeout=60)
    families, during = scrape(port)
    assert families["vantrel_runner_jobs"].type == "counter"
    assert families["vantrel_runner_job_duration_seconds"].type == "histogram"
    assert families["vantrel_runner_jobs_running"].type == "gauge"
    assert value(during, "vantrel_runner_jobs_running") == 1
    assert value(during, "vantrel_runner_slots_active") == 2
    assert value(during, "vantrel_runner_jobs_total", status="success") == 0
    assert value(during, "vantrel_runner_job_duration_seconds_count") == 0
    assert value(during, "vantrel_runner_polls_total") >= 1
    assert value(during, "vantrel_runner_log_spooled_bytes_total") >= len("started\n")

    report = forge.wait_finished(job, timeout=60)
    assert report["status"] == "success"
    runner.wait_line("job done")
    _, after = scrape(port)
    assert value(after, "vantrel_runner_jobs_total", status="success") == 1
    assert value(after, "vantrel_runner_jobs_total", status="failed") == 0
    assert value(after, "vantrel_runner_jobs_total", status="canceled") == 0
    assert value(after, "vantrel_runner_job_duration_seconds_count") == 1
    assert value(after, "vantrel_runner_job_duration_seconds_bucket", le="+Inf") == 1
    assert value(after, "vantrel_runner_job_duration_seconds_sum") > 0
    assert value(after, "vantrel_runner_jobs_running") == 0
    assert value(after, "vantrel_runner_polls_total") >= value(during, "vantrel_runner_polls_total")
    assert value(after, "vantrel_runner_poll_errors_total") == 0
    # Every line the server took was first written to the spool.
    sent = value(after, "vantrel_runner_log_sent_bytes_total")
    assert sent > 0
    assert sent <= value(after, "vantrel_runner_log_spooled_bytes_total")
    assert value(after, "vantrel_runner_info", version="v0.2.0") == 1

    # Only /metrics, only reading.
    for method, path, status in [("GET", "/", 404), ("POST", "/metrics", 405)]:
        data = b"" if method == "POST" else None
        req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method, data=data)
        with pytest.raises(urllib.error.HTTPError) as e:
            urllib.request.urlopen(req, timeout=10)
        assert e.value.code == status

    assert runner.stop() == 0
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=5).close()


def test_a_taken_address_is_a_warning_and_the_service_runs(start_runner, forge):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        runner = start_runner({"concurrency": 1}, extra_config=f"metrics_listen: 127.0.0.1:{port}\n")
        line = runner.wait_line("msg=metrics")
        assert "level=WARN" in line
        assert f"listen=127.0.0.1:{port}" in line
        assert "address already in use" in line
        # Still polling for jobs.
        forge.wait_for(lambda: forge.polls_in_flight() > 0, timeout=30)
        assert runner.proc.poll() is None
        assert runner.stop() == 0


def test_nothing_new_listens_without_the_key(start_runner, forge):
    runner = start_runner({"concurrency": 1})
    # Slots poll only once everything `run` starts is up.
    forge.wait_for(lambda: forge.polls_in_flight() > 0, timeout=30)
    # ui_listen is "off" in these tests: with no metrics key, no port at all.
    assert listening_ports(runner.proc.pid) == set()
    assert runner.stop() == 0
