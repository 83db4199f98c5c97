"""Self-tests of the development forge, over real HTTP and with real git."""

import base64
import gzip
import http.client
import io
import json
import os
import socket
import subprocess
import sys
import tarfile
import threading
import time
import types

import pytest

from devforge import EMPTY_ARCHIVE, JOB_FIELD_NAMES, Forge, job_payload, make_archive, service

VERSION = "v0.2.0"
API = "/api/v1/runner"


@pytest.fixture
def forge():
    with Forge(registration_token="reg-secret", runner_token="run-secret",
               poll_hold=0.3) as f:
        yield f


class Reply:
    def __init__(self, resp):
        self.status = resp.status
        self.headers = resp.headers
        self.body = resp.read()
        self.version = resp.version

    def json(self):
        return json.loads(self.body)


def runner_headers(forge, content_type=None):
    headers = {"Authorization": "Bearer " + forge.runner_token, "X-Runner-Version": VERSION}
    if content_type:
        headers["Content-Type"] = content_type
    return headers


def call(forge, method, path, body=None, headers=None, conn=None, chunked=False):
    """One request; `path` is below the forge's base path."""
    own = conn is None
    conn = conn or http.client.HTTPConnection("127.0.0.1", forge.port, timeout=60)
    try:
        conn.request(method, forge.base_path + path, body=body, headers=headers or {},
                     encode_chunked=chunked)
        return Reply(conn.getresponse())
    finally:
        if own:
            conn.close()


def heartbeat(forge, name="runner-a", draining=False, **kw):
    body = json.dumps({"draining": draining, "name": name}).encode()
    return call(forge, "POST", API + "/heartbeat", body,
                runner_headers(forge, "application/json"), **kw)


def poll(forge):
    return call(forge, "POST", API + "/jobs/request", b"{}",
                runner_headers(forge, "application/json"))


def post_log(forge, job_id, text):
    return call(forge, "POST", f"{API}/jobs/{job_id}/log", text.encode(),
                runner_headers(forge, "text/plain"))


def finish(forge, job_id, status="success", message=""):
    body = json.dumps({"message": message, "status": status}).encode()
    return call(forge, "POST", f"{API}/jobs/{job_id}/finish", body,
                runner_headers(forge, "application/json"))


def upload(forge, job_id, data):
    return call(forge, "PUT", f"{API}/jobs/{job_id}/artifacts", iter([data[:7], data[7:]]),
                runner_headers(forge, "application/gzip"), chunked=True)


def tar_gz(*members, fmt=tarfile.PAX_FORMAT):
    """Archive of (TarInfo, content) pairs, written by Python's tarfile."""
    buf = io.BytesIO()
    with gzip.GzipFile(fileobj=buf, mode="wb") as gz:
        with tarfile.open(fileobj=gz, mode="w", format=fmt) as tar:
            for info, content in members:
                info.size = len(content)
                tar.addfile(info, io.BytesIO(content) if content else None)
    return buf.getvalue()


def member(name, mode=0o644, kind=tarfile.REGTYPE, **attrs):
    info = tarfile.TarInfo(name)
    info.mode, info.type, info.mtime = mode, kind, 1_700_000_000
    for key, value in attrs.items():
        setattr(info, key, value)
    return info


def in_thread(fn, *args):
    """Runs fn on a thread; the returned dict gets "result" and "elapsed"."""
    out = {}

    def run():
        start = time.monotonic()
        out["result"] = fn(*args)
        out["elapsed"] = time.monotonic() - start

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    out["thread"] = thread
    return out


# -- registration ------------------------------------------------------------

REGISTER = "/api/v1/runners/register"


def register(forge, members, headers=None):
    return call(forge, "POST", REGISTER, json.dumps(members).encode(),
                headers if headers is not None else {"Content-Type": "application/json"})


def test_registration_hands_out_the_runner_token(forge):
    reply = register(forge, {"name": "builder", "token": "reg-secret", "version": VERSION})
    assert reply.status == 201
    assert reply.json() == {"id": 1, "name": "builder", "token": "run-secret"}
    assert forge.registrations() == [{"name": "builder", "token": "reg-secret",
                                      "version": VERSION, "id": 1, "stored_name": "builder"}]
    # The next heartbeat reply carries the stored name.
    assert heartbeat(forge, name="").json() == {"name": "builder", "paused": False}


def test_registration_may_store_another_name():
    with Forge(registration_token="r", registered_name="builder-7") as forge:
        reply = register(forge, {"name": "builder", "token": "r", "version": VERSION})
        assert reply.json()["name"] == "builder-7"


@pytest.mark.parametrize("members,headers,status,reason", [
    ({"name": "b", "token": "wrong", "version": VERSION}, None, 403,
     "unknown registration token"),
    ({"name": "b", "token": "", "version": VERSION}, None, 403, "unknown registration token"),
    ({"name": "b", "token": "reg-secret", "version": VERSION},
     {"Content-Type": "application/json", "Authorization": "Bearer run-secret"}, 400,
     "registration carries no Authorization header"),
    ({"name": "b", "token": "reg-secret", "version": VERSION},
     {"Content-Type": "application/json", "X-Runner-Version": VERSION}, 400,
     "registration carries no X-Runner-Version header"),
    ({"name": "b", "token": "reg-secret", "version": VERSION}, {"Content-Type": "text/plain"},
     400, "Content-Type 'text/plain', want 'application/json'"),
    ({"token": "reg-secret", "name": "b", "version": VERSION}, None, 400,
     "members must be ['name', 'token', 'version'] in this order"),
    ({"name": "b", "token": "reg-secret"}, None, 400, "members must be"),
    ({"name": "b", "token": "reg-secret", "version": ""}, None, 400, "empty version"),
])
def test_registration_refusals(forge, members, headers, status, reason):
    reply = register(forge, members, headers)
    assert reply.status == status
    assert "token" not in reply.json()
    assert reason in reply.json()["message"]
    assert [(r.endpoint, r.status) for r in forge.rejections()] == [("register", status)]
    assert reason in forge.rejections()[0].reason
    assert forge.registrations() == []


# -- runner headers ----------------------------------------------------------

@pytest.mark.parametrize("headers,status,reason", [
    ({"X-Runner-Version": VERSION}, 401, "missing Authorization header"),
    ({"Authorization": "Bearer nope", "X-Runner-Version": VERSION}, 401, "invalid runner token"),
    ({"Authorization": "Bearer run-secretX", "X-Runner-Version": VERSION}, 401,
     "invalid runner token"),
    ({"Authorization": "Basic run-secret", "X-Runner-Version": VERSION}, 401,
     "invalid runner token"),
    ({"Authorization": "Bearer run-secret"}, 400, "missing X-Runner-Version header"),
    ({"Authorization": "Bearer run-secret", "X-Runner-Version": VERSION,
      "Content-Type": "text/plain"}, 400, "Content-Type 'text/plain'"),
])
def test_runner_headers_are_checked(forge, headers, status, reason):
    headers.setdefault("Content-Type", "application/json")
    body = json.dumps({"draining": False, "name": "a"}).encode()
    reply = call(forge, "POST", API + "/heartbeat", body, headers)
    assert reply.status == status
    assert reason in reply.json()["message"]
    if status == 401:
        assert reply.headers["WWW-Authenticate"].startswith("Bearer")
    assert [r.status for r in forge.rejections()] == [status]
    assert forge.heartbeats() == []


@pytest.mark.parametrize("method,path", [
    ("POST", API + "/heartbeat"), ("POST", API + "/jobs/request"),
    ("POST", API + "/jobs/1/log"), ("GET", API + "/jobs/1/inputs"),
    ("PUT", API + "/jobs/1/artifacts"), ("POST", API + "/jobs/1/finish"),
])
def test_every_runner_endpoint_demands_the_token(forge, method, path):
    job_id = forge.add_job()
    reply = call(forge, method, path, b"{}", {"X-Runner-Version": VERSION})
    assert reply.status == 401
    assert [r.status for r in forge.rejections()] == [401]
    assert forge.job_state(job_id) == "queued"
    assert forge.logs(job_id).posts == [] and forge.finish(job_id) is None


def test_runner_version_can_be_pinned():
    with Forge(runner_version=VERSION) as forge:
        ok = heartbeat(forge)
        headers = runner_headers(forge, "application/json")
        headers["X-Runner-Version"] = "v9"
        wrong = call(forge, "POST", API + "/heartbeat", b'{"draining":true,"name":""}', headers)
        assert (ok.status, wrong.status) == (200, 400)


@pytest.mark.parametrize("method,path,status", [
    ("GET", API + "/heartbeat", 405),
    ("POST", API + "/jobs/1/inputs", 405),
    ("POST", API + "/jobs/x/log", 404),
    ("POST", "/api/v2/runner/heartbeat", 404),
])
def test_unknown_routes(forge, method, path, status):
    assert call(forge, method, path, b"{}", runner_headers(forge)).status == status
    assert forge.rejections()[0].status == status


# -- heartbeat -----------------------------------------------------------------

def test_heartbeat_records_bodies_and_replies_as_set(forge):
    assert heartbeat(forge, name="runner-a").json() == {"name": "runner-a", "paused": False}
    forge.set_heartbeat_reply(name="srv-name", paused=True)
    assert heartbeat(forge, name="", draining=True).json() == {"name": "srv-name", "paused": True}
    assert forge.heartbeats() == [{"draining": False, "name": "runner-a"},
                                  {"draining": True, "name": ""}]


@pytest.mark.parametrize("body,reason", [
    (b'{"name":"a","draining":false}', "in this order"),
    (b'{"draining":"no","name":"a"}', "member 'draining' must be a JSON bool"),
    (b'{"draining":false}', "members must be"),
    (b"draining", "body is not JSON"),
])
def test_heartbeat_body_is_checked(forge, body, reason):
    reply = call(forge, "POST", API + "/heartbeat", body, runner_headers(forge, "application/json"))
    assert reply.status == 400
    assert reason in reply.json()["message"]


def test_keep_alive_and_content_length(forge):
    conn = http.client.HTTPConnection("127.0.0.1", forge.port, timeout=30)
    try:
        first = heartbeat(forge, conn=conn)
        second = heartbeat(forge, conn=conn)
    finally:
        conn.close()
    assert (first.status, second.status, first.version) == (200, 200, 11)
    assert int(first.headers["Content-Length"]) == len(first.body)


# -- job requests ----------------------------------------------------------------

def test_job_request_answers_204_after_the_hold(forge):
    forge.poll_hold = 0.5
    start = time.monotonic()
    reply = poll(forge)
    elapsed = time.monotonic() - start
    assert reply.status == 204 and reply.body == b""
    assert elapsed >= 0.45  # held open, not answered at once
    assert forge.polls_in_flight() == 0


def test_enqueue_wakes_a_held_request_at_once(forge):
    forge.poll_hold = 60
    waiting = in_thread(poll, forge)
    forge.wait_for(lambda: forge.polls_in_flight() == 1)
    job_id = forge.add_job(script="echo hi")
    waiting["thread"].join(30)
    reply = waiting["result"]
    assert reply.status == 200
    assert reply.headers["Content-Type"] == "application/json"
    assert reply.json()["job_id"] == job_id and reply.json()["script"] == "echo hi"
    assert waiting["elapsed"] < 30  # far below the hold
    assert forge.job_state(job_id) == "dispatched"
    assert forge.polls_in_flight() == 0


def test_jobs_go_out_one_per_request_in_order(forge):
    first = forge.enqueue_job(job_payload(7))
    second = forge.enqueue_job(job_payload(9))
    replies = [poll(forge) for _ in range(3)]
    assert [r.status for r in replies] == [200, 200, 204]
    assert [r.json()["job_id"] for r in replies[:2]] == [first, second] == [7, 9]
    assert forge.queued() == 0


def test_concurrent_held_requests_are_counted(forge):
    forge.poll_hold = 60
    waiting = [in_thread(poll, forge) for _ in range(3)]
    assert forge.wait_for(lambda: forge.polls_in_flight() == 3)
    ids = {forge.add_job() for _ in range(3)}
    for w in waiting:
        w["thread"].join(30)
    assert {w["result"].json()["job_id"] for w in waiting} == ids


def test_redeliver_hands_out_the_same_payload_again(forge):
    job_id = forge.add_job(script="echo twice")
    first = poll(forge)
    assert forge.job_state(job_id) == "dispatched"
    forge.redeliver(job_id)
    second = poll(forge)
    assert first.status == second.status == 200
    assert second.body == first.body
    assert forge.job_state(job_id) == "dispatched"
    assert finish(forge, job_id).status == 200
    forge.redeliver(job_id)
    assert poll(forge).body == first.body
    assert forge.job_state(job_id) == "finished"  # a delivery does not undo the finish
    with pytest.raises(ValueError):
        forge.redeliver(job_id + 100)


def test_a_raw_payload_goes_out_unchanged(forge):
    raw = b'{"JOB_ID": 5, "job": {"Name": "odd"}}   trailing'
    assert forge.enqueue_job(raw) == 5
    assert poll(forge).body == raw


def test_a_job_is_kept_when_the_waiting_client_went_away(forge):
    forge.poll_hold = 60
    sock = socket.create_connection(("127.0.0.1", forge.port))
    headers = runner_headers(forge, "application/json")
    sock.sendall((f"POST {API}/jobs/request HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                  + "".join(f"{k}: {v}\r\n" for k, v in headers.items()) + "\r\n{}").encode())
    forge.wait_for(lambda: forge.polls_in_flight() == 1)
    sock.close()
    job_id = forge.add_job()
    forge.wait_for(lambda: forge.polls_in_flight() == 0)
    assert forge.job_state(job_id) == "queued"
    assert poll(forge).json()["job_id"] == job_id


def test_job_request_body_must_be_an_empty_object(forge):
    reply = call(forge, "POST", API + "/jobs/request", b'{"x":1}',
                 runner_headers(forge, "application/json"))
    assert reply.status == 400 and forge.rejections()[0].endpoint == "request"


def test_stop_ends_held_requests_and_start_serves_again():
    forge = Forge(poll_hold=60).start()
    waiting = in_thread(poll, forge)
    forge.wait_for(lambda: forge.polls_in_flight() == 1)
    forge.stop()
    waiting["thread"].join(30)
    assert not waiting["thread"].is_alive()
    assert waiting["result"].status == 204
    with pytest.raises(ConnectionError):
        heartbeat(forge)
    with forge:  # same port, same records
        job_id = forge.add_job()
        assert poll(forge).json()["job_id"] == job_id
        assert [r.status for r in forge.requests(endpoint="request")] == [204, 200]


# -- logs ------------------------------------------------------------------------

LINE1 = "2025-03-01T08:09:10Z\thello\n"
LINE2 = "2025-03-01T08:09:11Z\tsection_end:x:done\t00:01\n2025-03-01T08:09:11Z\t\n"


def test_log_posts_are_kept_in_order_with_the_cancel_switch(forge):
    job_id = forge.add_job()
    assert post_log(forge, job_id, LINE1).json() == {"cancel": False}
    assert post_log(forge, job_id, "").json() == {"cancel": False}
    forge.cancel_job(job_id)
    assert post_log(forge, job_id, LINE2).json() == {"cancel": True}
    log = forge.logs(job_id)
    assert log.posts == [LINE1, "", LINE2]
    assert log.text == LINE1 + LINE2
    assert log.lines == ["hello", "section_end:x:done\t00:01", ""]


@pytest.mark.parametrize("text", [
    "hello\n",
    "2025-03-01T08:09:10Z\tno line break",
    "2025-03-01 08:09:10\thello\n",
    "2025-03-01T08:09:10.5Z\thello\n",
    LINE1 + "tail",
])
def test_log_posts_must_be_whole_stamped_lines(forge, text):
    job_id = forge.add_job()
    assert post_log(forge, job_id, text).status == 400
    assert forge.logs(job_id).posts == []
    assert "log line" in forge.rejections()[0].reason


@pytest.mark.parametrize("method,suffix,body,content_type", [
    ("POST", "log", LINE1.encode(), "text/plain"),
    ("GET", "inputs", None, None),
    ("PUT", "artifacts", EMPTY_ARCHIVE, "application/gzip"),
    ("POST", "finish", b'{"message":"","status":"success"}', "application/json"),
])
def test_unknown_jobs_are_404(forge, method, suffix, body, content_type):
    forge.add_job()  # job 1 exists; job 2 does not
    reply = call(forge, method, f"{API}/jobs/2/{suffix}", body, runner_headers(forge, content_type))
    assert reply.status == 404
    assert forge.rejections()[0].reason == "unknown job 2"


# -- inputs and artifacts ---------------------------------------------------------------

def test_inputs_are_an_empty_archive_unless_set(forge):
    plain, given = forge.add_job(), forge.add_job()
    forge.set_inputs(given, {"dist/app.txt": "built\n"})
    replies = [call(forge, "GET", f"{API}/jobs/{j}/inputs", headers=runner_headers(forge))
               for j in (plain, given)]
    assert [r.status for r in replies] == [200, 200]
    assert replies[0].headers["Content-Type"] == "application/gzip"
    with tarfile.open(fileobj=io.BytesIO(replies[0].body), mode="r:gz") as tar:
        assert tar.getnames() == []
    with tarfile.open(fileobj=io.BytesIO(replies[1].body), mode="r:gz") as tar:
        assert tar.extractfile("dist/app.txt").read() == b"built\n"


def test_inputs_request_carries_no_content_type(forge):
    job_id = forge.add_job()
    reply = call(forge, "GET", f"{API}/jobs/{job_id}/inputs",
                 headers=runner_headers(forge, "application/json"))
    assert reply.status == 400


def test_artifacts_are_unpacked(forge):
    job_id = forge.add_job()
    data = tar_gz((member("out/app.bin"), b"\x00\x01\x02"),
                  (member("a/../b.txt"), b"b"),
                  (member("deep/" + "x" * 120 + ".txt"), b"long name"),
                  (member("out/app.bin"), b"again"))
    reply = upload(forge, job_id, data)
    assert reply.status == 200, reply.body
    assert forge.artifacts(job_id) == {"out/app.bin": b"again", "b.txt": b"b",
                                       "deep/" + "x" * 120 + ".txt": b"long name"}
    (only,) = forge.artifact_uploads(job_id)
    assert only.raw == data
    assert [e.name for e in only.entries] == ["out/app.bin", "a/../b.txt",
                                              "deep/" + "x" * 120 + ".txt", "out/app.bin"]


def test_own_archives_pass_the_artifact_checks(forge):
    job_id = forge.add_job()
    assert upload(forge, job_id, make_archive({"x.txt": "x"})).status == 200
    assert forge.artifacts(job_id) == {"x.txt": b"x"}


@pytest.mark.parametrize("data,reason", [
    (tar_gz((member("../x"), b"x")), 'unsafe path "../x"'),
    (tar_gz((member("/etc/x"), b"x")), 'unsafe path "/etc/x"'),
    (tar_gz((member("a/../.."), b"x")), 'unsafe path "a/../.."'),
    (tar_gz((member("C:/x"), b"x")), 'unsafe path "C:/x"'),
    (tar_gz((member("ok.txt"), b"1"), (member("../../y"), b"y")), 'unsafe path "../../y"'),
    (tar_gz((member("link", kind=tarfile.SYMTYPE, linkname="/etc/passwd"), b"")),
     "not a regular file"),
    (tar_gz((member("dir", mode=0o755, kind=tarfile.DIRTYPE), b"")), "not a regular file"),
    (tar_gz((member("run.sh", mode=0o755), b"x")), "mode 755, want 644"),
    (tar_gz((member("x", uid=1000, uname="me"), b"x")), "has an owner"),
    (tar_gz((member("x"), b"x"), fmt=tarfile.GNU_FORMAT), "not a POSIX ustar header"),
    (b"PK\x03\x04 not gzip", "not a gzip stream"),
    (gzip.compress(b"not a tar archive at all" * 30), "tar:"),
    (tar_gz((member("x"), b"x"))[:-12], "gzip"),
])
def test_artifacts_are_refused(forge, data, reason):
    job_id = forge.add_job()
    reply = upload(forge, job_id, data)
    assert reply.status == 400
    assert reason in reply.json()["message"]
    assert reason in forge.rejections()[0].reason
    assert forge.artifacts(job_id) is None


def test_oversized_bodies_are_413():
    with Forge(max_body=1000) as forge:
        job_id = forge.add_job()
        reply = upload(forge, job_id, os.urandom(2000))
        assert reply.status == 413
        assert reply.json()["message"] == "too large"


# -- finish ------------------------------------------------------------------------

def test_finish_is_recorded_once(forge):
    job_id = forge.add_job()
    assert finish(forge, job_id, "failed", "clone: boom").status == 200
    assert forge.finish(job_id) == {"message": "clone: boom", "status": "failed"}
    assert forge.job_state(job_id) == "finished"
    assert forge.wait_finished(job_id, timeout=1)["status"] == "failed"
    assert finish(forge, job_id).status == 409
    assert forge.finish(job_id)["status"] == "failed"


def test_job_times_follow_queue_hand_out_and_finish(forge):
    assert forge.job_times(12345) == {}
    before = time.time()
    job_id = forge.add_job()
    assert set(forge.job_times(job_id)) == {"queued"}
    assert poll(forge).status == 200
    assert set(forge.job_times(job_id)) == {"queued", "dispatched"}
    forge.redeliver(job_id)
    first = forge.job_times(job_id)
    assert poll(forge).status == 200
    assert forge.job_times(job_id) == first  # a second hand-out keeps the first time
    assert finish(forge, job_id).status == 200
    assert finish(forge, job_id).status == 409
    times = forge.job_times(job_id)
    assert before <= times["queued"] <= times["dispatched"] <= times["finished"] <= time.time()

@pytest.mark.parametrize("body", [
    b'{"message":"","status":"passed"}',
    b'{"status":"success","message":""}',
    b'{"message":null,"status":"success"}',
])
def test_finish_body_is_checked(forge, body):
    job_id = forge.add_job()
    reply = call(forge, "POST", f"{API}/jobs/{job_id}/finish", body,
                 runner_headers(forge, "application/json"))
    assert reply.status == 400 and forge.finish(job_id) is None


# -- faults ------------------------------------------------------------------------

def test_fail_answers_the_next_requests_then_recovers(forge):
    forge.fail("heartbeat", 503, "maintenance", count=2)
    replies = [heartbeat(forge) for _ in range(3)]
    assert [(r.status, r.body) for r in replies[:2]] == [(503, b"maintenance")] * 2
    assert replies[2].status == 200
    assert [r.fault for r in forge.requests(endpoint="heartbeat")] == ["fail", "fail", None]
    assert len(forge.heartbeats()) == 1


def test_faults_can_target_one_job_and_last_until_cleared(forge):
    one, other = forge.add_job(), forge.add_job()
    forge.fail("log", 500, {"error": "x"}, count=None, job_id=one)
    assert [post_log(forge, one, LINE1).status for _ in range(3)] == [500] * 3
    assert post_log(forge, other, LINE1).status == 200
    forge.clear_faults("log")
    assert post_log(forge, one, LINE1).status == 200
    assert forge.logs(one).posts == [LINE1]


def test_delay_holds_the_reply(forge):
    forge.delay("heartbeat", 0.5)
    start = time.monotonic()
    assert heartbeat(forge).status == 200
    assert time.monotonic() - start >= 0.45
    assert forge.requests(endpoint="heartbeat")[0].fault == "delay"


def test_drop_closes_the_connection_without_reply(forge):
    forge.drop("heartbeat")
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        heartbeat(forge)
    assert forge.heartbeats() == []
    assert forge.requests(endpoint="heartbeat")[0].status == 0
    assert heartbeat(forge).status == 200


def test_drop_after_handling_keeps_the_post(forge):
    job_id = forge.add_job()
    forge.drop("log", after=True)
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        post_log(forge, job_id, LINE1)
    assert forge.logs(job_id).posts == [LINE1]


def test_unknown_fault_endpoint_is_an_error(forge):
    with pytest.raises(ValueError):
        forge.fail("heartbeats", 500)


# -- git -----------------------------------------------------------------------------

def git(*args, cwd=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_TERMINAL_PROMPT="0", GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull)
    return subprocess.run(["git", *args], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=120)


def test_git_clone_with_the_runner_token(forge, tmp_path):
    url, sha = forge.create_repo("group/demo", {"README.md": "hello\n",
                                                "bin/run.sh": ("echo run\n", 0o755)})
    later = forge.commit("group/demo", {"README.md": "second\n"})
    dest = tmp_path / "clone"
    done = git("-c", f"http.extraHeader=Authorization: Bearer {forge.runner_token}",
               "clone", "--quiet", url, str(dest))
    assert done.returncode == 0, done.stderr
    assert git("-C", str(dest), "rev-parse", "HEAD").stdout.strip() == later
    assert (dest / "README.md").read_text() == "second\n"
    assert git("-C", str(dest), "checkout", "--quiet", "--detach", sha).returncode == 0
    assert (dest / "README.md").read_text() == "hello\n"
    assert os.access(dest / "bin" / "run.sh", os.X_OK)
    assert all(r.status == 200 for r in forge.requests(endpoint="git"))
    assert forge.rejections() == []


@pytest.mark.parametrize("extra", [
    [],
    ["-c", "http.extraHeader=Authorization: Bearer wrong"],
])
def test_git_clone_without_the_token_is_refused(forge, tmp_path, extra):
    url, _ = forge.create_repo("demo", {"a.txt": "a"})
    done = git(*extra, "clone", "--quiet", url, str(tmp_path / "clone"))
    assert done.returncode != 0
    assert not (tmp_path / "clone" / "a.txt").exists()
    (first, *_) = forge.requests(endpoint="git")
    assert first.status == 401
    assert forge.rejections()[0].status == 401


def test_git_with_credentials_demands_them_as_basic_authentication(forge, tmp_path):
    url, sha = forge.create_repo("creds", {"a.txt": "a"})
    forge.git_credentials = ("ci", "p@ss:w/rd")
    with_creds = url.replace("http://", "http://ci:p%40ss%3Aw%2Frd@", 1)
    done = git("clone", "--quiet", with_creds, str(tmp_path / "ok"))
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "ok" / "a.txt").read_text() == "a"
    ok_requests = [r for r in forge.requests(endpoint="git") if r.status == 200]
    assert ok_requests and all(r.header("Authorization").startswith("Basic ") for r in ok_requests)

    refused_before = len(forge.rejections())
    for n, extra in enumerate([
        ["-c", f"http.extraHeader=Authorization: Bearer {forge.runner_token}"],
        ["-c", "http.extraHeader=Authorization: Basic " + base64.b64encode(b"ci:wrong").decode()],
        ["-c", "http.extraHeader=Authorization: Basic !!!"],
    ]):
        done = git(*extra, "clone", "--quiet", url, str(tmp_path / f"no{n}"))
        assert done.returncode != 0
        assert not (tmp_path / f"no{n}" / "a.txt").exists()
    refused = forge.rejections()[refused_before:]
    assert len(refused) >= 3 and all(r.status == 401 for r in refused)


def test_git_404_for_a_missing_repository(forge, tmp_path):
    done = git("-c", f"http.extraHeader=Authorization: Bearer {forge.runner_token}",
               "clone", "--quiet", forge.clone_url("nope"), str(tmp_path / "c"))
    assert done.returncode != 0
    assert forge.requests(endpoint="git")[0].status == 404


def test_git_faults(forge, tmp_path):
    url, _ = forge.create_repo("demo", {"a.txt": "a"})
    forge.fail("git", 500, "git down")
    done = git("-c", f"http.extraHeader=Authorization: Bearer {forge.runner_token}",
               "clone", "--quiet", url, str(tmp_path / "c"))
    assert done.returncode != 0 and "500" in done.stderr


# -- payloads, sub-path, waiting ------------------------------------------------------

def test_job_payload_has_every_member():
    payload = job_payload(3, script="make", image="gcc:13", sha="abc", mask=["s3cr3t-value"],
                          ArtifactPaths=["out/a"], DoNotInterrupt=True, Timeout=60 * 10**9,
                          Services=[service("postgres:16", alias="db")])
    assert list(payload) == ["job_id", "pipeline_id", "repo_id", "job", "clone_url", "sha",
                             "script", "env", "mask", "timeout_seconds"]
    job = payload["job"]
    assert tuple(job) == JOB_FIELD_NAMES and len(job) == 38
    assert (job["ID"], job["Image"], job["CommitSHA"], job["Timeout"]) == (3, "gcc:13", "abc",
                                                                          60 * 10**9)
    assert job["Needs"] is None and job["Variables"] is None and job["CachePaths"] is None
    assert job["StartedAt"] == "0001-01-01T00:00:00Z" and job["ArtifactExpire"] == 0
    assert job["Services"] == [{"name": "postgres:16", "alias": "db"}]
    assert job_payload(4, env={}, mask=[])["env"] is None
    assert job_payload(4)["mask"] is None
    with pytest.raises(ValueError, match="ArtifactPath"):
        job_payload(5, ArtifactPath=["x"])


def test_service_leaves_out_empty_members():
    assert service("redis") == {"name": "redis", "alias": ""}
    assert service("x", command=["a", "b"], entrypoint=["sh"], variables={"K": "V"}) == {
        "name": "x", "alias": "", "command": ["a", "b"], "entrypoint": ["sh"],
        "variables": {"K": "V"}}


def test_forge_below_a_sub_path(tmp_path):
    with Forge(base_path="/forge/") as forge:
        assert forge.url.endswith("/forge")
        assert heartbeat(forge).status == 200
        url, _ = forge.create_repo("demo", {"a": "a"})
        assert url == forge.url + "/git/demo.git"
        done = git("-c", f"http.extraHeader=Authorization: Bearer {forge.runner_token}",
                   "clone", "--quiet", url, str(tmp_path / "c"))
        assert done.returncode == 0, done.stderr
        at_root = types.SimpleNamespace(port=forge.port, base_path="",
                                        runner_token=forge.runner_token)
        assert heartbeat(at_root).status == 404  # the API is not at the root


def test_wait_for_times_out(forge):
    with pytest.raises(TimeoutError):
        forge.wait_for(lambda: forge.heartbeats(), timeout=0.2)


def test_wait_for_wakes_on_events(forge):
    beat = in_thread(heartbeat, forge)
    assert forge.wait_for(lambda: forge.heartbeats())[0]["name"] == "runner-a"
    beat["thread"].join(30)


# -- command line -----------------------------------------------------------------------

def test_command_line_demo_runs_until_jobs_finish(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(__file__)))
    proc = subprocess.Popen(
        [sys.executable, "-m", "devforge", "--port", "0", "--jobs", "2", "--image", "busybox",
         "--script", "echo demo", "--registration-token", "reg-demo", "--exit-when-done"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        info = {}
        for line in proc.stdout:
            key, _, value = line.partition(": ")
            info[key] = value.strip()
            if key == "queued":
                break
        assert info["registration token"] == "reg-demo"

        remote = types.SimpleNamespace(port=int(info["forge"].rsplit(":", 1)[1]),
                                       base_path="", runner_token=info["runner token"])
        for _ in range(2):
            payload = poll(remote).json()
            assert payload["job"]["Image"] == "busybox" and payload["script"] == "echo demo"
            assert payload["clone_url"] == info["repository"].split()[0]
            post_log(remote, payload["job_id"], "2025-03-01T08:09:10Z\tdemo\n")
            finish(remote, payload["job_id"], "success")
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    assert proc.returncode == 0, err
    assert "job 1: success" in out and "job 2: success" in out
    assert "demo" in out
