"""Directory cache paths (the setting cache_directories): whole trees kept
between real jobs in Docker, links never followed, concurrent saves and
restores. The setting's way through the console form, the API and the
settings file is in test_switches.py."""

import os

import pytest

from conftest import enqueue_busybox_job


@pytest.fixture
def repo(forge):
    return forge.create_repo("dircache", {"README.md": "tree cache\n"})


def run_jobs(start_runner, forge, jobs, settings, timeout=90):
    """Runs the queued `jobs` with one runner; returns their reports."""
    runner = start_runner(settings)
    reports = {job: forge.wait_finished(job, timeout=timeout) for job in jobs}
    assert runner.stop() == 0
    return reports


def cached(tmp_path, key="k"):
    """The cache folder of repository 1 and `key`."""
    return tmp_path / "cache" / "1" / key


MAKE_TREE = """
mkdir -p deps/a/b/c deps/empty
echo deep > deps/a/b/c/deep.txt
echo secret > deps/secret.key
chmod 600 deps/secret.key
echo run > deps/tool && chmod 755 deps/tool
ln -s a/b/c/deep.txt deps/inner-link
ln -s /etc/hostname deps/abs-out
ln -s ../../../host-file deps/rel-out
"""

SHOW_TREE = """
if [ ! -d deps ]; then echo "NO TREE"; exit 0; fi
echo "deep=$(cat deps/a/b/c/deep.txt)"
echo "via-link=$(cat deps/inner-link)"
echo "secret-mode=$(stat -c %a deps/secret.key)"
echo "tool-mode=$(stat -c %a deps/tool)"
echo "abs-out=$(readlink deps/abs-out)"
echo "rel-out=$(readlink deps/rel-out)"
[ -d deps/empty ] && echo "empty-dir=yes"
"""


@pytest.mark.usefixtures("docker_ready")
@pytest.mark.parametrize("on", [False, True])
def test_a_directory_cache_path_is_kept_as_a_tree_only_with_the_setting_on(start_runner, forge, repo, tmp_path, on):
    host_file = tmp_path / "host-file"
    host_file.write_text("the host's own\n")
    cache = {"CacheKey": "k", "CachePaths": ["deps"]}
    first = enqueue_busybox_job(forge, repo, MAKE_TREE, **cache)
    second = enqueue_busybox_job(forge, repo, SHOW_TREE, **cache)
    settings = {"concurrency": 1, "cache_directories": on}
    reports = run_jobs(start_runner, forge, [first, second], settings)
    assert reports == {first: {"status": "success", "message": ""}, second: {"status": "success", "message": ""}}
    lines = forge.logs(second).lines
    if not on:
        assert "NO TREE" in lines
        assert not os.path.lexists(cached(tmp_path) / "deps")
        return
    for want in ["deep=deep", "via-link=deep", "secret-mode=600", "tool-mode=755", "abs-out=/etc/hostname",
                 "rel-out=../../../host-file", "empty-dir=yes"]:
        assert want in lines, forge.logs(second).text
    tree = cached(tmp_path) / "deps"
    assert os.readlink(tree / "abs-out") == "/etc/hostname"
    assert os.readlink(tree / "rel-out") == "../../../host-file"
    assert (os.stat(tree / "secret.key").st_mode & 0o7777) == 0o600
    # Never followed: no file in the cache holds what the links point at.
    for dirpath, _, files in os.walk(tmp_path / "cache"):
        for name in files:
            path = os.path.join(dirpath, name)
            if not os.path.islink(path):
                assert open(path, "rb").read() not in (host_file.read_bytes(), open("/etc/hostname", "rb").read())
    assert host_file.read_text() == "the host's own\n"
    assert (os.stat(tmp_path / "cache").st_mode & 0o777) == 0o700


# Generation G is a tree of 150 + G files, every one holding G, in a few
# folders: a restore that mixed two saves shows two contents or a count
# that does not match its content.
GENERATION = """
if [ -d deps ]; then
  g=$(cat deps/d0/f0)
  n=$(find deps -type f | wc -l)
  u=$(find deps -type f -exec cat {{}} + | sort -u | wc -l)
  if [ "$u" != 1 ] || [ "$n" != $((150 + g)) ]; then echo "MIXED files=$n contents=$u first=$g"; exit 1; fi
  echo "WHOLE generation $g"
fi
rm -rf deps
i=0
while [ $i -lt $((150 + {g})) ]; do
  mkdir -p deps/d$((i % 5))
  echo {g} > deps/d$((i % 5))/f$i
  i=$((i + 1))
done
"""


@pytest.mark.usefixtures("docker_ready")
def test_jobs_saving_and_restoring_at_once_each_see_a_whole_tree(start_runner, forge, repo, tmp_path):
    cache = {"CacheKey": "k", "CachePaths": ["deps"]}
    seed = enqueue_busybox_job(forge, repo, GENERATION.format(g=0), **cache)
    assert run_jobs(start_runner, forge, [seed], {"concurrency": 1, "cache_directories": True}) == {
        seed: {"status": "success", "message": ""}}
    jobs = [enqueue_busybox_job(forge, repo, GENERATION.format(g=g), **cache) for g in range(1, 13)]
    reports = run_jobs(start_runner, forge, jobs, {"concurrency": 4, "cache_directories": True}, timeout=180)
    for job in jobs:
        assert reports[job] == {"status": "success", "message": ""}, forge.logs(job).text
        assert any(line.startswith("WHOLE generation ") for line in forge.logs(job).lines)
    # Old trees go once no job reads them: only the key's folder is left.
    assert sorted(os.listdir(tmp_path / "cache" / "1")) == ["k"]
