"""The Debian package: built with scripts/package, checked with dpkg-deb,
and its maintainer scripts run against a scratch root (fake account
tools on PATH that edit the root's own passwd and group files)."""

import os
import shutil
import stat
import subprocess
import textwrap

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# One worker runs the module: the package is packed once, in the build
# directory, which two packings at a time would share.
pytestmark = pytest.mark.xdist_group("package")


@pytest.fixture(scope="module")
def deb(binary, tmp_path_factory):
    if shutil.which("dpkg-deb") is None or shutil.which("cpack") is None:
        pytest.skip("dpkg-deb or cpack not available")
    prebuilt = os.environ.get("VANTREL_DEB")
    if prebuilt:
        return prebuilt
    # The binary's own build directory: only packing is left to do.
    build = os.path.dirname(os.path.dirname(os.path.dirname(binary)))
    out = tmp_path_factory.mktemp("dist")
    r = subprocess.run([os.path.join(ROOT, "scripts", "package"), "--build-dir", build, "--out", str(out)],
                       capture_output=True, text=True, timeout=1200)
    assert r.returncode == 0, r.stderr
    debs = sorted(p for p in os.listdir(out) if p.endswith(".deb"))
    assert len(debs) == 1, debs
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    with open(os.path.join(ROOT, "src", "config", "version.h")) as f:
        version = f.read().split('kVersion = "v', 1)[1].split('"', 1)[0]
    assert debs[0] == f"vantrel-runner_{version}_{arch}.deb"
    return os.path.join(out, debs[0])


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, check=True).stdout.strip()


def test_contents_and_modes(deb):
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    entries = {}
    for line in listing.splitlines():
        parts = line.split()
        entries[parts[5].removeprefix(".").rstrip("/") or "/"] = (parts[0], parts[1])
    assert entries["/usr/bin/vantrel-runner"] == ("-rwxr-xr-x", "root/root")
    assert entries["/usr/lib/systemd/system/vantrel-runner.service"] == ("-rw-r--r--", "root/root")
    assert entries["/etc/vantrel-runner"][0].startswith("d")
    # No configuration ships: an upgrade cannot replace the operator's.
    assert not [p for p in entries if p.startswith("/etc/vantrel-runner/")]
    unit = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    with open(os.path.join(ROOT, "packaging", "vantrel-runner.service"), "rb") as f:
        assert f.read() in unit


def test_control_fields_and_dependencies(deb):
    assert field(deb, "Package") == "vantrel-runner"
    depends = [d.strip() for d in field(deb, "Depends").split(",")]
    assert "git" in depends
    assert "procps" in depends  # the unit's ExecReload runs its kill
    assert any(d.startswith("libsystemd0") for d in depends)
    # Any Docker client serves, also one no package brought (a static
    # binary): none is required, the usual ones are recommended, the first
    # being Debian's, which apt installs where no other is.
    assert not [d for d in depends if "docker" in d], depends
    recommends = [d.strip() for d in field(deb, "Recommends").split(",")]
    docker = [a.strip() for a in next(d for d in recommends if "docker" in d).split("|")]
    assert docker[0] == "docker.io"
    assert set(docker) >= {"docker.io", "docker-ce-cli", "docker-ce", "podman-docker"}


def test_maintainer_scripts_are_executable(deb, tmp_path):
    ctrl = tmp_path / "control"
    subprocess.run(["dpkg-deb", "-e", deb, str(ctrl)], check=True)
    for name in ("postinst", "prerm", "postrm"):
        mode = stat.S_IMODE(os.stat(ctrl / name).st_mode)
        assert mode == 0o755, (name, oct(mode))
        assert subprocess.run(["sh", "-n", str(ctrl / name)]).returncode == 0


# Stand-ins for the account tools: they only accept --root (the package
# must never touch this machine's accounts) and edit that root's files.
FAKE_TOOL = textwrap.dedent("""\
    #!/usr/bin/env python3
    import os, sys
    tool, args = os.path.basename(sys.argv[0]), sys.argv[1:]
    with open(os.environ["FAKE_LOG"], "a") as log:
        log.write(tool + " " + " ".join(args) + "\\n")
    if "--root" not in args:
        sys.exit(f"{tool}: refusing to change this machine's accounts")
    root = args[args.index("--root") + 1]
    name = args[-1]
    def lines(f):
        with open(os.path.join(root, "etc", f)) as h:
            return [l.rstrip("\\n").split(":") for l in h if l.strip()]
    def write(f, rows):
        with open(os.path.join(root, "etc", f), "w") as h:
            h.writelines(":".join(r) + "\\n" for r in rows)
    if tool == "groupadd":
        g = lines("group")
        write("group", g + [[name, "x", str(900 + len(g)), ""]])
    elif tool == "useradd":
        gid = next(r[2] for r in lines("group") if r[0] == args[args.index("--gid") + 1])
        p = lines("passwd")
        home = args[args.index("--home-dir") + 1]
        write("passwd", p + [[name, "x", str(900 + len(p)), gid, "", home, "/usr/sbin/nologin"]])
    elif tool == "usermod":
        extra = args[args.index("--groups") + 1]
        g = [r if r[0] != extra else r[:3] + [",".join(filter(None, r[3].split(",") + [name]))]
             for r in lines("group")]
        write("group", g)
    """)


@pytest.fixture
def scratch(deb, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("changing owners in the scratch root needs root")
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", deb, str(root)], check=True)
    subprocess.run(["dpkg-deb", "-e", deb, str(tmp_path / "control")], check=True)
    (root / "etc/passwd").write_text("root:x:0:0:root:/root:/bin/sh\n")
    (root / "etc/group").write_text("root:x:0:\n")
    fakes = tmp_path / "fakes"
    fakes.mkdir()
    for tool in ("groupadd", "useradd", "usermod"):
        (fakes / tool).write_text(FAKE_TOOL)
        (fakes / tool).chmod(0o755)
    log = tmp_path / "tools.log"
    env = {"PATH": f"{fakes}:/usr/bin:/bin", "DPKG_ROOT": str(root), "FAKE_LOG": str(log)}

    def run(script, *args):
        r = subprocess.run([str(tmp_path / "control" / script), *args], env=env, capture_output=True, text=True,
                           timeout=60)
        assert r.returncode == 0, r.stderr
        return r

    return root, run, log


def account(root, f, name):
    for line in (root / "etc" / f).read_text().splitlines():
        parts = line.split(":")
        if parts[0] == name:
            return parts
    return None


@pytest.mark.parametrize("docker_group", [True, False])
def test_postinst_creates_user_group_and_directories(scratch, docker_group):
    root, run, log = scratch
    if docker_group:
        with open(root / "etc/group", "a") as f:
            f.write("docker:x:998:\n")
    run("postinst", "configure", "")
    user = account(root, "passwd", "vantrel-runner")
    group = account(root, "group", "vantrel-runner")
    assert user and group
    assert user[3] == group[2] and user[5] == "/var/lib/vantrel-runner"
    docker = account(root, "group", "docker")
    if docker_group:
        assert "vantrel-runner" in docker[3].split(",")
    else:
        assert docker is None and "usermod" not in log.read_text()
    for d, mode in (("var/lib/vantrel-runner", 0o700), ("etc/vantrel-runner", 0o750)):
        st = os.stat(root / d)
        assert stat.S_IMODE(st.st_mode) == mode, d
        assert (st.st_uid, st.st_gid) == (int(user[2]), int(group[2])), d
    # A second configure (an upgrade) adds no second account.
    run("postinst", "configure", "0.1.0")
    for f in ("passwd", "group"):
        names = [ln.split(":")[0] for ln in (root / "etc" / f).read_text().splitlines()]
        assert names.count("vantrel-runner") == 1, f


def test_upgrade_keeps_configuration_and_data(scratch):
    root, run, _ = scratch
    run("postinst", "configure", "")
    conf = root / "etc/vantrel-runner/config.yml"
    conf.write_text("url: https://forge.example\ntoken: secret\n")
    conf.chmod(0o600)
    data = root / "var/lib/vantrel-runner"
    os.chmod(data, 0o755)  # as an older version left it
    run("postinst", "configure", "0.1.0")
    assert conf.read_text() == "url: https://forge.example\ntoken: secret\n"
    assert stat.S_IMODE(os.stat(conf).st_mode) == 0o600
    # Other local users lose their way into the jobs' files.
    assert stat.S_IMODE(os.stat(data).st_mode) == 0o700
    # Removing keeps the data; only purging removes it.
    run("prerm", "remove")
    run("postrm", "remove")
    assert conf.exists() and data.is_dir()
    run("postrm", "purge")
    assert not conf.exists() and not data.exists()
    assert (root / "usr/bin/vantrel-runner").exists()


def test_purge_empties_a_file_system_mounted_below_the_data_directory(scratch):
    root, run, _ = scratch
    run("postinst", "configure", "")
    work = root / "var/lib/vantrel-runner/work"
    work.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(work)], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {r.stderr.strip()}")
    try:
        (work / "42").mkdir()
        (work / "42" / "file").write_text("a job's file\n")
        (root / "etc/vantrel-runner/config.yml").write_text("url: https://forge.example\n")
        r = run("postrm", "purge")
        # Everything goes but the mount point, which stays, empty, and is named.
        assert not (root / "etc/vantrel-runner").exists()
        assert sorted(p.name for p in (root / "var/lib/vantrel-runner").iterdir()) == ["work"]
        assert list(work.iterdir()) == []
        assert str(work) in r.stderr
    finally:
        subprocess.run(["umount", str(work)], check=False)
