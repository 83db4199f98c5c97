"""The command line of the built binary: dispatch, usage, version, exit
statuses, flags and configuration loading."""

import pytest

USAGE = (
    "usage:\n"
    "  vantrel-runner register --url https://vantrel.example.com --token vtr_reg_... "
    "[--name NAME] [--config PATH]\n"
    "  vantrel-runner run [--config PATH]\n"
    "  vantrel-runner ui-token [--config PATH]   (shows the web UI admin token)\n"
    "  vantrel-runner version\n"
)


@pytest.mark.parametrize("args", [[], ["Run"], ["help"], ["--help"], ["-version"], [""]])
def test_unknown_or_missing_command_prints_usage(run_binary, args):
    r = run_binary(*args)
    assert r.returncode == 2
    assert r.stderr == USAGE
    assert r.stdout == ""


@pytest.mark.parametrize("args", [["version"], ["--version"], ["version", "anything", "--x"]])
def test_version(run_binary, args):
    r = run_binary(*args)
    assert (r.returncode, r.stdout, r.stderr) == (0, "v0.2.0\n", "")


@pytest.mark.parametrize("command", ["run", "register", "ui-token"])
def test_flag_help_and_unknown_flag(run_binary, command):
    r = run_binary(command, "-h")
    assert r.returncode == 0
    assert "-config string" in r.stderr and "config file" in r.stderr

    r = run_binary(command, "--bogus")
    assert r.returncode == 2
    assert r.stderr.startswith("flag provided but not defined: -bogus\n")
    assert "-config string" in r.stderr
    assert "vantrel-runner:" not in r.stderr


def test_run_flags_list_once(run_binary):
    r = run_binary("run", "--help")
    assert "-once" in r.stderr and "run at most one job, then exit (for tests)" in r.stderr


def test_run_with_missing_config_file(run_binary, tmp_path):
    path = tmp_path / "none.yml"
    r = run_binary("run", "--config", str(path))
    assert r.returncode == 1
    assert r.stderr == f"vantrel-runner: open {path}: no such file or directory\n"


@pytest.mark.parametrize("content", ["", "url: https://x\n", "token: t\n", "url: '///'\ntoken: t\n"])
def test_run_requires_url_and_token(run_binary, tmp_path, content):
    path = tmp_path / "config.yml"
    path.write_text(content)
    r = run_binary("run", f"--config={path}")
    assert r.returncode == 1
    assert r.stderr == (f"vantrel-runner: {path}: url and token are required; "
                        "run vantrel-runner register first\n")


def test_run_invalid_yaml(run_binary, tmp_path):
    path = tmp_path / "config.yml"
    path.write_text("url: x\ntoken: t\nconcurrency: lots\n")
    r = run_binary("run", "-config", str(path))
    assert r.returncode == 1
    assert r.stderr == "vantrel-runner: yaml: line 3: cannot unmarshal !!str `lots` into int\n"


def _config_error_path(run_binary, env, *args):
    r = run_binary("run", *args, env=env)
    assert r.returncode == 1
    return r.stderr


@pytest.mark.parametrize("value,expected", [
    ("/tmp/vantrel-r.yml", "/tmp/vantrel-r.yml"),
    ("  /tmp/vantrel-r.yml \t", "/tmp/vantrel-r.yml"),
    ("   ", "/etc/vantrel-runner/config.yml"),
    ("", "/etc/vantrel-runner/config.yml"),
])
def test_config_environment_variable(run_binary, value, expected):
    out = _config_error_path(run_binary, {"VANTREL_RUNNER_CONFIG": value})
    assert f"open {expected}:" in out
    r = run_binary("run", "-h", env={"VANTREL_RUNNER_CONFIG": value})
    assert f'(default "{expected}")' in r.stderr


def test_explicit_config_flag_wins_over_environment(run_binary, tmp_path):
    path = tmp_path / "explicit.yml"
    out = _config_error_path(run_binary, {"VANTREL_RUNNER_CONFIG": "/tmp/vantrel-r.yml"},
                             "--config", str(path))
    assert f"open {path}:" in out
