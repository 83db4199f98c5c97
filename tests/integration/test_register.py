"""`register` and `ui-token` against the development forge and real files."""

import os
import re
import socket
import stat

import pytest

from devforge import Forge

ALL_KEYS = ["url", "token", "name", "docker", "git", "work_dir", "network", "concurrency", "ui_listen",
            "language"]


@pytest.fixture
def reg_forge():
    with Forge(registration_token="vtr_reg_demo") as f:
        yield f


def keys_in(path):
    return [line.split(":", 1)[0] for line in path.read_text().splitlines()]


def test_register_from_environment_uses_host_name(run_binary, reg_forge, tmp_path):
    config = tmp_path / "etc" / "config.yml"
    r = run_binary("register", "--config", str(config),
                   env={"VANTREL_RUNNER_URL": reg_forge.url + "//",
                        "VANTREL_RUNNER_REGISTRATION_TOKEN": "vtr_reg_demo"})
    assert r.returncode == 0, r.stderr
    host = socket.gethostname()
    reg = reg_forge.registrations()[0]
    assert reg["name"] == host
    assert reg["version"] == "v0.2.0"
    assert r.stdout == (f'registered runner "{host}" (id {reg["id"]}); config written to {config}\n'
                        f"web UI: http://127.0.0.1:8765 (admin token: vantrel-runner ui-token --config {config})\n"
                        f"start it with: vantrel-runner run --config {config}\n")
    assert keys_in(config) == ALL_KEYS
    assert stat.S_IMODE(config.stat().st_mode) == 0o600
    assert stat.S_IMODE(config.parent.stat().st_mode) == 0o755
    text = config.read_text()
    assert f"url: {reg_forge.url}\n" in text
    assert f"token: {reg_forge.runner_token}\n" in text
    assert "concurrency: 0\n" in text
    assert reg_forge.rejections() == []


def test_register_keeps_operator_keys_and_takes_server_name(run_binary, reg_forge, tmp_path):
    reg_forge.registered_name = "stored-by-server"
    config = tmp_path / "config.yml"
    config.write_text("url: https://old.example\ntoken: old\nname: old\ndocker: /usr/bin/docker\ngit: /usr/bin/git\n"
                      "work_dir: /srv/runner\nnetwork: host\nconcurrency: 3\nui_listen: \"off\"\nlanguage: nl\n"
                      "extra: dropped\n")
    config.chmod(0o640)
    r = run_binary("register", "--url", reg_forge.url, "--token", "vtr_reg_demo", "--name", "asked-for",
                   "--config", str(config))
    assert r.returncode == 0, r.stderr
    assert reg_forge.registrations()[0]["name"] == "asked-for"
    assert r.stdout.startswith('registered runner "stored-by-server" (id ')
    # The hints fit the file: its console is off, and it is not the unit's.
    assert r.stdout.endswith('web UI: off (ui_listen is "off")\n'
                             f"start it with: vantrel-runner run --config {config}\n"), r.stdout
    text = config.read_text()
    for kept in ["docker: /usr/bin/docker", "git: /usr/bin/git", "work_dir: /srv/runner", "network: host",
                 "concurrency: 3", "language: nl", "name: stored-by-server", f"url: {reg_forge.url}"]:
        assert kept + "\n" in text
    assert re.search(r'^ui_listen: ("off"|\'off\')$', text, re.M)
    assert "extra" not in text
    # The file now holds the runner token: only its owner may read it,
    # whatever mode the old file had.
    assert stat.S_IMODE(config.stat().st_mode) == 0o600
    assert sorted(p.name for p in tmp_path.iterdir()) == ["config.yml"]  # no temporary file left
    # The file written by register loads for run (ui_listen stays "off").
    assert keys_in(config) == ALL_KEYS


GOOD_LINES = {"docker": "docker: /opt/docker", "git": "git: /opt/git", "work_dir": "work_dir: /srv/runner",
              "network": "network: host", "concurrency": "concurrency: 5", "ui_listen": "ui_listen: 0.0.0.0:9000",
              "language": "language: de"}


@pytest.mark.parametrize("key,bad,written", [
    ("concurrency", "concurrency: many", "concurrency: 0"),
    ("concurrency", "concurrency: 1e30", "concurrency: 0"),
    ("docker", "docker: [a, b]", 'docker: ""'),
])
def test_register_keeps_readable_keys_beside_an_undecodable_one(run_binary, reg_forge, tmp_path, key, bad, written):
    config = tmp_path / "config.yml"
    # The bad value first: decoding goes on after it.
    others = [line for k, line in GOOD_LINES.items() if k != key]
    config.write_text("\n".join([bad, "url: https://old.example", "token: old", *others]) + "\n")
    r = run_binary("register", "--url", reg_forge.url, "--token", "vtr_reg_demo", "--config", str(config))
    assert r.returncode == 0, r.stderr
    text = config.read_text()
    for line in others + [written, f"url: {reg_forge.url}", f"token: {reg_forge.runner_token}"]:
        assert line + "\n" in text, text
    assert keys_in(config) == ALL_KEYS


@pytest.mark.parametrize("reply_id,shown", [(18446744073709551615, 0), (2**63, 0), (2**63 - 1, 2**63 - 1), (1.5, 0)])
def test_registration_id_outside_int64_is_not_wrapped(run_binary, reg_forge, tmp_path, reply_id, shown):
    reg_forge.fail("register", 201, {"id": reply_id, "name": "r", "token": "runner-token"})
    config = tmp_path / "config.yml"
    r = run_binary("register", "--url", reg_forge.url, "--token", "vtr_reg_demo", "--config", str(config))
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(f'registered runner "r" (id {shown}); ')


def test_register_makes_a_readable_config_private_and_replaces_it_whole(run_binary, reg_forge, tmp_path):
    config = tmp_path / "config.yml"
    config.write_text("url: https://old.example\ntoken: old\nwork_dir: /srv/runner\n")
    config.chmod(0o644)
    old_inode = config.stat().st_ino
    held = open(config)  # a reader that opened the old file keeps seeing the old file
    try:
        r = run_binary("register", "--url", reg_forge.url, "--token", "vtr_reg_demo", "--config", str(config))
        assert r.returncode == 0, r.stderr
        assert held.read() == "url: https://old.example\ntoken: old\nwork_dir: /srv/runner\n"
    finally:
        held.close()
    assert stat.S_IMODE(config.stat().st_mode) == 0o600
    assert config.stat().st_ino != old_inode
    assert f"token: {reg_forge.runner_token}\n" in config.read_text()
    assert "work_dir: /srv/runner\n" in config.read_text()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["config.yml"]


@pytest.mark.parametrize("args,env,message", [
    ([], {}, "--url and --token are required"),
    (["--url", "http://x"], {}, "--url and --token are required"),
    (["--token", "t"], {"VANTREL_RUNNER_URL": ""}, "--url and --token are required"),
])
def test_register_requires_url_and_token(run_binary, tmp_path, args, env, message):
    r = run_binary("register", "--config", str(tmp_path / "c.yml"), *args, env=env)
    assert (r.returncode, r.stderr) == (1, f"vantrel-runner: {message}\n")
    assert not (tmp_path / "c.yml").exists()


def test_refused_registration_leaves_config_untouched(run_binary, reg_forge, tmp_path):
    config = tmp_path / "config.yml"
    config.write_text("url: keep\n")
    r = run_binary("register", "--url", reg_forge.url, "--token", "wrong", "--config", str(config))
    assert r.returncode == 1
    assert r.stderr == "vantrel-runner: registration failed (403): unknown registration token\n"
    assert config.read_text() == "url: keep\n"

    reg_forge.fail("register", 200, b'{"message": "use 201 please", "token": "t"}')
    r = run_binary("register", "--url", reg_forge.url, "--token", "vtr_reg_demo", "--config", str(config))
    assert r.stderr == "vantrel-runner: registration failed (200): use 201 please\n"

    reg_forge.fail("register", 201, b"<html>not json</html>")
    r = run_binary("register", "--url", reg_forge.url, "--token", "vtr_reg_demo", "--config", str(config))
    assert r.stderr == "vantrel-runner: registration failed (201): \n"
    assert config.read_text() == "url: keep\n"


def write_config(tmp_path, work, extra=""):
    config = tmp_path / "config.yml"
    config.write_text(f"work_dir: {work}\n" + extra)
    return config


def test_ui_token_is_created_once_and_then_reused(run_binary, tmp_path):
    work = tmp_path / "data"
    config = write_config(tmp_path, work)
    first = run_binary("ui-token", "--config", str(config))
    assert first.returncode == 0, first.stderr
    m = re.fullmatch(r"web UI: http://127\.0\.0\.1:8765\nadmin token: (\S+)\n", first.stdout)
    assert m, first.stdout
    token = m.group(1)
    assert len(token) == 53 and token.endswith(token[5:]) and token[4] == "_"
    assert re.fullmatch(r"[0-9a-f]{48}", token[5:])
    path = work / "ui-token"
    assert path.read_text() == token + "\n"
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert stat.S_IMODE(work.stat().st_mode) == 0o755
    second = run_binary("ui-token", "--config", str(config))
    assert second.stdout == first.stdout


@pytest.mark.parametrize("content,kept", [("x" * 31, False), ("y" * 32, True), ("  " + "z" * 32 + "\n\n", True),
                                          ("a" * 20 + " " * 20, False)])
def test_ui_token_length_rule(run_binary, tmp_path, content, kept):
    work = tmp_path / "data"
    work.mkdir()
    (work / "ui-token").write_text(content)
    config = write_config(tmp_path, work, "ui_listen: 0.0.0.0:9000\n")
    r = run_binary("ui-token", "--config", str(config))
    assert r.returncode == 0, r.stderr
    token = r.stdout.split("admin token: ")[1].strip()
    assert r.stdout.startswith("web UI: http://0.0.0.0:9000\n")
    if kept:
        assert token == content.strip()
        assert (work / "ui-token").read_text() == content
    else:
        assert len(token) == 53
        assert (work / "ui-token").read_text() == token + "\n"


def test_too_short_ui_token_file_is_replaced_private(run_binary, tmp_path):
    work = tmp_path / "data"
    work.mkdir()
    path = work / "ui-token"
    path.write_text("x" * 31)
    path.chmod(0o644)
    config = write_config(tmp_path, work)
    r = run_binary("ui-token", "--config", str(config))
    assert r.returncode == 0, r.stderr
    token = r.stdout.split("admin token: ")[1].strip()
    assert len(token) == 53
    assert path.read_text() == token + "\n"
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert sorted(p.name for p in work.iterdir()) == ["ui-token"]


def test_ui_token_errors(run_binary, tmp_path):
    config = write_config(tmp_path, "/dev/null/data")
    r = run_binary("ui-token", "--config", str(config))
    assert r.returncode == 1
    assert r.stderr == ("vantrel-runner: mkdir /dev/null: not a directory "
                        "(run as root or as vantrel-runner)\n")
    missing = tmp_path / "none.yml"
    r = run_binary("ui-token", "--config", str(missing))
    assert r.stderr == f"vantrel-runner: open {missing}: no such file or directory\n"
