"""Git over smart HTTP through `git http-backend`, and test repositories.

Repositories are bare directories "<name>.git" under a root directory.
"""

import os
import re
import subprocess
import tempfile
import threading

_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9._-]*(/[A-Za-z0-9_][A-Za-z0-9._-]*)*$")
_CHUNK = 64 << 10


def _git_env(extra=None):
    """An environment for git that ignores the host's and the user's git
    configuration and any repository the caller happens to run in."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull,
               GIT_TERMINAL_PROMPT="0",
               GIT_AUTHOR_NAME="Dev Forge", GIT_AUTHOR_EMAIL="devforge@localhost",
               GIT_COMMITTER_NAME="Dev Forge", GIT_COMMITTER_EMAIL="devforge@localhost")
    env.update(extra or {})
    return env


def _git(*args, cwd=None):
    done = subprocess.run(["git", *args], cwd=cwd, env=_git_env(),
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"git {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout.strip()


def repo_dir(root, name):
    """The bare repository directory for `name` ("demo" or "group/demo")."""
    name = name[:-4] if name.endswith(".git") else name
    if not _NAME.match(name) or ".." in name.split("/"):
        raise ValueError(f"bad repository name {name!r}")
    return os.path.join(root, name + ".git")


def commit_files(root, name, files, message="update", branch="main"):
    """Commits {path: str | bytes | (content, mode)} on top of `branch` of the
    repository `name`, creating the bare repository when it is missing.
    Returns the new commit's sha."""
    bare = repo_dir(root, name)
    if not os.path.isdir(bare):
        os.makedirs(os.path.dirname(bare), exist_ok=True)
        _git("init", "--quiet", "--bare", f"--initial-branch={branch}", bare)
    with tempfile.TemporaryDirectory(prefix="devforge-work-") as work:
        _git("init", "--quiet", f"--initial-branch={branch}", work)
        if _git("-C", bare, "branch", "--list", branch):
            _git("-C", work, "pull", "--quiet", bare, branch)
        for path, content in files.items():
            mode = None
            if isinstance(content, tuple):
                content, mode = content
            dest = os.path.join(work, *path.split("/"))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            with open(dest, "wb") as f:
                f.write(content.encode() if isinstance(content, str) else content)
            if mode is not None:
                os.chmod(dest, mode)
        _git("-C", work, "add", "--all")
        _git("-C", work, "commit", "--quiet", "--allow-empty", "-m", message)
        _git("-C", work, "push", "--quiet", bare, f"HEAD:refs/heads/{branch}")
        return _git("-C", work, "rev-parse", "HEAD")


def cgi_env(root, method, path_info, query, headers, remote_addr):
    """The CGI environment for one request to http-backend."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "GIT_PROJECT_ROOT": root,
        "GIT_HTTP_EXPORT_ALL": "1",
        "GIT_CONFIG_NOSYSTEM": "1",
        "GIT_CONFIG_GLOBAL": os.devnull,
        "HOME": root,
        "GATEWAY_INTERFACE": "CGI/1.1",
        "SERVER_PROTOCOL": "HTTP/1.1",
        "SERVER_SOFTWARE": "devforge",
        "REQUEST_METHOD": method,
        "PATH_INFO": path_info,
        "QUERY_STRING": query,
        "REMOTE_ADDR": remote_addr,
        # The bearer token was checked; a known user also enables push.
        "REMOTE_USER": "runner",
        "CONTENT_TYPE": headers.get("Content-Type", ""),
    }
    if headers.get("Content-Length") is not None:
        env["CONTENT_LENGTH"] = headers["Content-Length"]
    for name in ("Git-Protocol", "Content-Encoding"):
        if headers.get(name) is not None:
            env["HTTP_" + name.upper().replace("-", "_")] = headers[name]
    return env


class Backend:
    """Runs one http-backend process for one request.

    Feed the request body with `feed` (an iterator of byte chunks, copied on
    a thread of its own), read the status and headers with `head`, then the
    body with `chunks`. `stderr` holds the program's messages once `wait`
    has returned.
    """

    def __init__(self, env):
        self.proc = subprocess.Popen(["git", "http-backend"], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.stderr = b""
        self._err_thread = threading.Thread(target=self._read_stderr, daemon=True)
        self._err_thread.start()
        self._feeder = None

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def feed(self, chunks):
        def copy():
            try:
                for chunk in chunks:
                    self.proc.stdin.write(chunk)
            except Exception:  # the client's body broke off, or git stopped reading
                pass
            finally:
                try:
                    self.proc.stdin.close()
                except OSError:
                    pass
        self._feeder = threading.Thread(target=copy, daemon=True)
        self._feeder.start()

    def head(self):
        """(status, [(name, value)]) from the CGI header block, or None when
        the program wrote nothing."""
        status, headers, seen = 200, [], False
        for raw in iter(self.proc.stdout.readline, b""):
            seen = True
            line = raw.decode("latin-1").rstrip("\r\n")
            if not line:
                break
            name, _, value = line.partition(":")
            if name.strip().lower() == "status":
                status = int(value.split()[0])
            else:
                headers.append((name.strip(), value.strip()))
        return (status, headers) if seen else None

    def chunks(self):
        return iter(lambda: self.proc.stdout.read1(_CHUNK), b"")

    def wait(self):
        if self._feeder:
            self._feeder.join()
        self.proc.stdout.close()
        self._err_thread.join()
        return self.proc.wait()

    def kill(self):
        self.proc.kill()

