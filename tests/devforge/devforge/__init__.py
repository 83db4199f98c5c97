"""A development forge for the runner's tests and demos: the server side
of the runner API plus git over HTTP, on a loopback port, standard library
only.

    from devforge import Forge, job_payload

    with Forge(poll_hold=1.0) as forge:
        url, sha = forge.create_repo("demo", {"README.md": "hi\n"})
        job = forge.add_job(clone_url=url, sha=sha, script="cat README.md")
        ...  # run the runner against forge.url with forge.runner_token
        assert forge.wait_finished(job)["status"] == "success"
"""

from .archives import ArchiveError, make_archive, EMPTY_ARCHIVE
from .faults import ENDPOINTS
from .payload import JOB_FIELD_NAMES, SECOND_NS, ZERO_TIME, job_payload, service
from .server import Forge

__all__ = ["ArchiveError", "EMPTY_ARCHIVE", "ENDPOINTS", "Forge", "JOB_FIELD_NAMES",
           "SECOND_NS", "ZERO_TIME", "job_payload", "make_archive", "service"]
