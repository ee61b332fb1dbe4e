"""What every cluster job of the workflows does around its work: hold its
outputs for its whole life, say each step and its memory in its log, end its
children and remove its scratch on SIGTERM, and record its own wall time and
peak memory.

Holding the outputs: a job takes an advisory lock (fcntl, POSIX record lock,
which works across the nodes of NFS and Lustre) on a lock file beside its
outputs and keeps it until it has put them in place. A second job of the same
outputs (a rerun started while the jobs of an interrupted run still go on)
waits for the first to end and says whose lock it waits for; neither job
removes or writes the other's files, because a job works in its own scratch
and staging folders and only renames its whole outputs into place.
"""

import errno
import fcntl
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import ruvo2wind.io


class JobError(Exception):
    """A step of the job failed; the message says which and where to look."""


class Stopped(Exception):
    """The job was told to stop (SIGTERM from scancel or a time limit,
    SIGINT, SIGHUP)."""

    def __init__(self, signum):
        super().__init__(f"stopped by {signal.Signals(signum).name}")
        self.signum = signum


def slurm_job():
    """The Slurm job id of this process, or "" outside Slurm."""
    return os.environ.get("SLURM_JOB_ID", "")


def identity():
    """Who this job is, for the lock file and the log."""
    job = slurm_job()
    who = f"Slurm job {job}" if job else "a local job"
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime())
    return f"{who} on host {socket.gethostname()} (pid {os.getpid()}, since {stamp})"


def _stat_fields(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as handle:
        text = handle.read()
    # The command name in brackets may hold blanks; the fields follow it.
    name = text[text.index("(") + 1:text.rindex(")")]
    return name, text[text.rindex(")") + 2:].split()


def _boot_time():
    with open("/proc/stat", encoding="ascii") as handle:
        for line in handle:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise OSError("no btime in /proc/stat")


def job_started():
    """Wall-clock time at which this job began: inside Slurm, the start of
    the job's batch script (the process whose parent is slurmstepd), so the
    time of starting Snakemake inside the job counts; elsewhere this process's
    own start."""
    ticks = os.sysconf("SC_CLK_TCK")
    pid, started = os.getpid(), None
    try:
        boot = _boot_time()
        while pid > 1:
            name, fields = _stat_fields(pid)
            parent = int(fields[1])
            started = boot + int(fields[19]) / ticks
            if not slurm_job() or _stat_fields(parent)[0] == "slurmstepd":
                break
            pid = parent
    except (OSError, ValueError, IndexError):
        pass
    return started if started is not None else time.time()


def allocated_cores():
    """CPUs Slurm gave the job on this node (1 outside Slurm: one job, one core)."""
    try:
        return max(1, int(os.environ.get("SLURM_CPUS_ON_NODE", "1")))
    except ValueError:
        return 1


def _descendants(root):
    """Process ids under root (children, grandchildren, ...)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                parents[int(entry)] = int(_stat_fields(entry)[1][1])
            except (OSError, ValueError, IndexError):
                continue
    found, frontier = [], [root]
    while frontier:
        pid = frontier.pop()
        children = [child for child, parent in parents.items() if parent == pid]
        found += children
        frontier += children
    return found


def _rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as handle:
            for line in handle:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


class Job:
    """One job's life: its log lines, its lock, its current step, a watch of
    its memory and its clean-up on a stop signal. Use as a context manager."""

    def __init__(self, tool, log=sys.stderr, interval=1.0):
        self.tool = tool
        self.log_file = log
        self.step = "starting"
        self.started = job_started()
        self.peak_kb = 0
        self.logged_kb = 0
        self.child = None
        self.lock = None
        self.cleanups = []
        self._interval = interval
        self._stop = threading.Event()
        self._watch = threading.Thread(target=self._watch_memory, daemon=True)

    def log(self, text):
        print(f"{self.tool}: {text}", file=self.log_file, flush=True)

    def __enter__(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, self._on_signal)
        self.log(identity())
        self._watch.start()
        return self

    def __exit__(self, kind, value, trace):
        self._stop.set()
        if self.child is not None and self.child.poll() is None:
            self.child.terminate()
            try:
                self.child.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.child.kill()
        for cleanup in reversed(self.cleanups):
            cleanup()
        if kind is not None:
            self.log(f"{value} while {self.step}; memory {self.memory_text()}")
        return False

    def _on_signal(self, signum, frame):
        # Once: a second signal during the clean-up must not cut it short.
        for other in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(other, signal.SIG_IGN)
        raise Stopped(signum)

    def memory_text(self):
        return f"{self.peak_kb / 1024:.0f} MB at most, {self.logged_kb / 1024:.0f} MB last logged"

    def _watch_memory(self):
        # The whole tree's resident memory, sampled; a new high at least a
        # fifth (and 10 MB) above the last logged one is logged, so that a job
        # killed for memory leaves its last measure in the log.
        while not self._stop.wait(self._interval):
            total = _rss_kb(os.getpid()) + sum(_rss_kb(p) for p in _descendants(os.getpid()))
            if total > self.peak_kb:
                self.peak_kb = total
            if total > self.logged_kb * 1.2 and total > self.logged_kb + 10240:
                self.logged_kb = total
                self.log(f"memory {total / 1024:.0f} MB while {self.step}")

    def peak_rss_kb(self):
        """The largest resident memory of the job: the sampled whole tree, or
        the largest single process waited for (ru_maxrss), whichever is more."""
        children = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        return max(self.peak_kb, children + own)

    def begin(self, step):
        self.step = step
        self.log(f"step: {step}")

    def hold(self, path):
        """Take the lock on path for the rest of the job, waiting while
        another live job holds it."""
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        handle = open(path, "a+", encoding="utf-8")
        try:
            fcntl.lockf(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as err:
            if err.errno not in (errno.EACCES, errno.EAGAIN):
                handle.close()
                raise JobError(f"{path}: cannot lock: {err.strerror}") from None
            handle.seek(0)
            holder = handle.read().strip() or "another job"
            self.begin(f"waiting for {holder}, which holds {path} (its outputs are being "
                       "written); this job goes on when it ends")
            fcntl.lockf(handle, fcntl.LOCK_EX)
        handle.seek(0)
        handle.truncate()
        handle.write(identity() + "\n")
        handle.flush()
        # Closing any descriptor of the file would release a POSIX lock: the
        # one handle stays open until the process ends.
        self.lock = handle

    def scratch(self, root, prefix):
        """A new folder under root, removed at the end of the job whatever happens."""
        root = root or tempfile.gettempdir()
        try:
            os.makedirs(root, exist_ok=True)
            folder = tempfile.mkdtemp(dir=root, prefix=prefix)
        except OSError as err:
            raise JobError(f"scratch folder {root}: {err.strerror}") from None
        self.cleanups.append(lambda: shutil.rmtree(folder, ignore_errors=True))
        return folder

    def run(self, command, **kwargs):
        """Run a child process to its end; a stop signal ends it too."""
        self.child = subprocess.Popen(command, **kwargs)
        try:
            return self.child.wait()
        finally:
            if self.child.poll() is not None:
                self.child = None

    def record(self, **fields):
        """The job's own record: its Slurm job id, host, cores, wall seconds
        from the job's start, peak memory, and the given fields."""
        ended = time.time()
        rows = [("job", slurm_job() or "local"), ("host", socket.gethostname()),
                ("cores", allocated_cores()),
                ("job_seconds", f"{ended - self.started:.3f}"),
                ("peak_rss_kb", self.peak_rss_kb())] + list(fields.items())
        return "\t".join(k for k, _ in rows) + "\n" + "\t".join(str(v) for _, v in rows) + "\n"


def read_record(path):
    """A record written from Job.record, as a dictionary."""
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    if len(lines) != 2 or len(lines[0].split("\t")) != len(lines[1].split("\t")):
        raise ValueError(f"{path}: not a job record")
    return dict(zip(lines[0].split("\t"), lines[1].split("\t")))


def remove_staging(targets):
    """Remove the hidden staging files put_in_place left beside targets when
    a job was killed in the middle; call it holding the targets' lock."""
    for target in targets:
        folder = os.path.dirname(target) or "."
        prefix = "." + os.path.basename(target) + "."
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                if name.startswith(prefix) and os.path.isfile(os.path.join(folder, name)):
                    os.unlink(os.path.join(folder, name))


def put_in_place(source, target):
    """Copy a finished file to its final name through a hidden staging name
    beside it (scratch may lie on another file system)."""
    folder = os.path.dirname(target) or "."
    os.makedirs(folder, exist_ok=True)
    handle, staging = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".")
    os.close(handle)
    try:
        shutil.copyfile(source, staging)
        os.chmod(staging, ruvo2wind.io.file_mode())
        os.replace(staging, target)
    finally:
        if os.path.exists(staging):
            os.unlink(staging)
