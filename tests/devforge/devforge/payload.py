"""Job payloads as the forge server writes them.

A payload is the JSON object the job request hands out. Its `job` member is
the server's job record with every member present, in the server's order:
null for empty lists and maps, "0001-01-01T00:00:00Z" for an unset point in
time and 0 for an unset time span (nanoseconds).
"""

ZERO_TIME = "0001-01-01T00:00:00Z"
SECOND_NS = 1_000_000_000

# Job record members in order, with the value an unset member has.
JOB_FIELDS = (
    ("ID", 0),
    ("PipelineID", 0),
    ("RepoID", 0),
    ("Name", ""),
    ("Stage", ""),
    ("Position", 0),
    ("Status", ""),
    ("Image", ""),
    ("Before", ""),
    ("Script", ""),
    ("After", ""),
    ("Needs", None),
    ("Optional", None),
    ("NeedsSet", False),
    ("Variables", None),
    ("ArtifactPaths", None),
    ("ArtifactExpire", 0),
    ("AllowFailure", False),
    ("When", ""),
    ("Timeout", 0),
    ("Tags", None),
    ("CachePaths", None),
    ("CacheKey", ""),
    ("ResourceGroup", ""),
    ("RetryMax", 0),
    ("RetryWhen", None),
    ("Attempt", 0),
    ("Services", None),
    ("Environment", ""),
    ("EnvironmentURL", ""),
    ("Interruptible", False),
    ("DoNotInterrupt", False),
    ("Reason", ""),
    ("Log", ""),
    ("CommitSHA", ""),
    ("Ref", ""),
    ("StartedAt", ZERO_TIME),
    ("FinishedAt", ZERO_TIME),
)
JOB_FIELD_NAMES = tuple(name for name, _ in JOB_FIELDS)


def _or_null(value):
    """Empty lists and maps are written as null."""
    return value if value else None


def service(name, alias="", command=None, entrypoint=None, variables=None):
    """A service container entry; empty command, entrypoint and variables
    are left out, as the server writes them."""
    svc = {"name": name, "alias": alias}
    if command:
        svc["command"] = list(command)
    if entrypoint:
        svc["entrypoint"] = list(entrypoint)
    if variables:
        svc["variables"] = dict(variables)
    return svc


def job_payload(job_id, script="echo hello", image="alpine:3.20", clone_url="",
                sha="", env=None, mask=None, timeout_seconds=0,
                pipeline_id=None, repo_id=1, **job):
    """Builds a complete payload dict for job `job_id`.

    Job record members are given by their own names (ArtifactPaths=[...],
    DoNotInterrupt=True, Timeout=60 * SECOND_NS, Services=[service(...)]);
    an unknown member name raises ValueError, so a typo cannot go unnoticed.
    `env` None gives a small CI variable set; pass {} for none (written as
    null). Lists and maps that are empty are written as null.
    """
    unknown = sorted(set(job) - set(JOB_FIELD_NAMES))
    if unknown:
        raise ValueError(f"unknown job members: {', '.join(unknown)}")
    if pipeline_id is None:
        pipeline_id = 100 + job_id
    if env is None:
        env = {"CI": "true", "CI_JOB_ID": str(job_id),
               "CI_PROJECT_PATH": "demo/project"}
    record = dict(JOB_FIELDS)
    record.update(ID=job_id, PipelineID=pipeline_id, RepoID=repo_id,
                  Name=f"job-{job_id}", Stage="test", Status="running",
                  Image=image, Script=script, CommitSHA=sha, Ref="main")
    record.update(job)
    for name, empty in JOB_FIELDS:
        if empty is None:
            record[name] = _or_null(record[name])
    return {
        "job_id": job_id,
        "pipeline_id": pipeline_id,
        "repo_id": repo_id,
        "job": record,
        "clone_url": clone_url,
        "sha": sha,
        "script": script,
        "env": _or_null(env),
        "mask": _or_null(mask),
        "timeout_seconds": timeout_seconds,
    }
