"""What every cluster job of the workflows does around its work: hold its
outputs for its whole life, say each step and its memory in its log (with
the time of day, appended to what earlier attempts wrote), end its children
and remove its scratch on SIGTERM however Slurm sends it, and record its own
wall time and peak memory.

Holding the outputs: a job takes an advisory lock (fcntl, POSIX record lock,
which works across the nodes of NFS and Lustre) on a lock file beside its
outputs and keeps it until it has put them in place. A second job of the same
outputs (a rerun started while the jobs of an interrupted run still go on)
waits for the first to end and says whose lock it waits for; neither job
removes or writes the other's files, because a job works in its own scratch
and staging folders and only renames its whole outputs into place. A job removes its lock file
when it ends; one killed outright leaves it, free, for the next job of the
same outputs to take over (and the next run's start to remove).

Slurm's stop (scancel, a time limit, a requeue, Snakemake cancelling its jobs)
sends SIGTERM only to the tasks of each job step, the processes whose parent
is the step's slurmstepd, and SIGKILL to all others KillWait seconds later.
The task is the Snakemake inside the job, which on SIGTERM waits for the job
it runs: so a job run inside Slurm starts itself again as a job step of its
own (run_as_job_step), whose task it is. Scratch that a job killed outright
leaves (SIGKILL, out of memory, a node lost and back) is removed by the next
job that makes scratch in the same folder (sweep_stale_scratch): every
scratch folder has a lock file beside it that its job holds.
"""

import errno
import fcntl
import os
import re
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


_RESTARTS = []


def requeued():
    """How often Slurm requeued this job: SLURM_RESTART_COUNT, or where the
    job's environment lost it (Snakemake 8's job steps keep few Slurm
    variables) Slurm's own record of the job, asked once."""
    if not _RESTARTS:
        count = os.environ.get("SLURM_RESTART_COUNT", "")
        if not count:
            try:
                shown = subprocess.run(["scontrol", "show", "job", slurm_job()],
                                       capture_output=True, text=True, timeout=30).stdout
            except (OSError, subprocess.TimeoutExpired):
                shown = ""
            found = re.search(r"\bRestarts=(\d+)", shown)
            count = found.group(1) if found else "0"
        _RESTARTS.append(int(count) if count.isdigit() else 0)
    return _RESTARTS[0]


def identity():
    """Who this job is, for the lock file and the log."""
    job = slurm_job()
    who = f"Slurm job {job}" if job else "a local job"
    restarts = requeued() if job else 0
    if restarts:
        who += f" (requeued {restarts} time{'s' if restarts > 1 else ''})"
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
    given = _started_before_step()
    if given is not None:
        return given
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


# --- Signal handling: the job as a Slurm job step of its own ---------------

# Set for the job's own step: the Slurm job id it belongs to, and the job's
# start (seconds since the epoch) as measured before the step began.
STEP_VARIABLE = "RUVO_JOB_STEP"
STARTED_VARIABLE = "RUVO_JOB_STARTED"

# Slurm variables a job step is made from; the others describe the step the
# job runs in now (its tasks, CPUs, memory) and would conflict with the new
# step's options, as would srun's and sbatch's own defaults.
_ALLOCATION_VARIABLES = {"SLURM_JOB_ID", "SLURM_JOBID", "SLURM_CLUSTER_NAME", "SLURM_SUBMIT_DIR",
                         "SLURM_SUBMIT_HOST", "SLURM_RESTART_COUNT", "SLURM_CONF"}


def _started_before_step():
    if os.environ.get(STEP_VARIABLE) != slurm_job() or not slurm_job():
        return None
    try:
        return float(os.environ[STARTED_VARIABLE])
    except (KeyError, ValueError):
        return None


def job_step_command(argv, name):
    """The command that runs this job (argv, its script and options) again
    as a job step of its own, or None where it runs on as it is: outside
    Slurm, already in its own step, or without srun. The step shares the
    job's CPUs and memory with the step it runs in (--overlap)."""
    job = slurm_job()
    if not job or os.environ.get(STEP_VARIABLE) == job or not shutil.which("srun"):
        return None
    return ["srun", "--overlap", "--nodes=1", "--ntasks=1",
            f"--cpus-per-task={allocated_cores()}", "--mem=0", "--cpu-bind=none", "--quiet",
            "--kill-on-bad-exit=1", f"--job-name={name}", sys.executable, *argv]


def run_as_job_step(argv, name):
    """Inside a Slurm job, replace this process by srun running it again as
    a job step named `name`, so that Slurm's SIGTERM reaches it and it cleans
    up (see the module text); elsewhere return and go on."""
    command = job_step_command(argv, name)
    if command is None:
        return
    environ = {key: value for key, value in os.environ.items()
               if not key.startswith(("SLURM_", "SRUN_", "SBATCH_"))
               or key in _ALLOCATION_VARIABLES}
    environ[STEP_VARIABLE] = slurm_job()
    environ["SLURM_RESTART_COUNT"] = str(requeued())
    environ[STARTED_VARIABLE] = repr(job_started())
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execvpe(command[0], command, environ)
    except OSError:
        return  # srun could not be started: the job runs on as it is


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
        self.lock_path = None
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
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime())
        print(f"{stamp} {self.tool}: {text}", file=self.log_file, flush=True)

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
        self.release()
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
        while True:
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
            # The holder removes the file when it ends: a lock on a file no
            # longer under that name holds nothing, take the name's new one.
            if _names_file(path, handle):
                break
            handle.close()
        handle.seek(0)
        handle.truncate()
        handle.write(identity() + "\n")
        handle.flush()
        # Closing any descriptor of the file would release a POSIX lock: the
        # one handle stays open until the process ends.
        self.lock = handle
        self.lock_path = path

    def release(self):
        """Remove the lock file (holding it, so that no job takes it in
        between) and release the lock."""
        if self.lock is None:
            return
        if _names_file(self.lock_path, self.lock):
            try:
                os.unlink(self.lock_path)
            except OSError:
                pass
        self.lock.close()
        self.lock = None

    def scratch(self, root, prefix):
        """A new folder under root, removed at the end of the job whatever
        happens; first the folders there of jobs killed outright."""
        root = root or tempfile.gettempdir()
        try:
            os.makedirs(root, exist_ok=True)
            for folder in sweep_stale_scratch(root, prefix):
                self.log(f"removed {folder}, left by a job that was killed")
            folder, lock_path, handle = locked_scratch(root, prefix)
        except OSError as err:
            raise JobError(f"scratch folder {root}: {err.strerror}") from None

        def remove():
            shutil.rmtree(folder, ignore_errors=True)
            try:
                os.unlink(lock_path)
            except OSError:
                pass
            handle.close()

        self.cleanups.append(remove)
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
    """Remove the hidden staging files and folders (".<target>.*") a job
    killed in the middle left beside targets; call it holding the targets'
    lock."""
    for target in targets:
        folder = os.path.dirname(target) or "."
        prefix = "." + os.path.basename(target) + "."
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if not name.startswith(prefix):
                    continue
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path, ignore_errors=True)
                elif os.path.isfile(path):
                    os.unlink(path)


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


# --- Log opening -------------------------------------------------------------


def open_log(path):
    """The job's log file, for appending: every attempt's lines stay (a
    rerun, a requeued job, a job waiting for a leftover one of the same
    outputs). Not a rule's `log:`, which Snakemake removes before it runs a
    job again, in the job and on the submitting host. None gives standard
    error."""
    if not path:
        return sys.stderr
    try:
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        return open(path, "a", encoding="utf-8", buffering=1)
    except OSError as err:
        raise SystemExit(f"{path}: cannot open the job's log: {err.strerror}") from None


# --- Locks and scratch of jobs that are gone --------------------------------


def _names_file(path, handle):
    """True when path still names the file open in handle. (By stat: opening
    the file again and closing it would release this process's lock.)"""
    try:
        named, held = os.stat(path), os.fstat(handle.fileno())
    except OSError:
        return False
    return (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino)


def _lock_if_free(path):
    """The open, locked file at path when no live process holds it, else
    None (held, or gone)."""
    try:
        handle = open(path, "r+", encoding="utf-8")
    except OSError:
        return None
    try:
        fcntl.lockf(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        handle.close()
        return None
    if not _names_file(path, handle):
        handle.close()
        return None
    return handle


def locked_scratch(root, prefix):
    """(folder, lock file, its handle): a new folder root/<prefix>XXXX and its lock
    file root/<prefix>XXXX.lock, which this process holds; a sweep takes a
    folder whose lock is free for one whose job is gone."""
    while True:
        descriptor, lock_path = tempfile.mkstemp(dir=root, prefix=prefix, suffix=".lock")
        handle = os.fdopen(descriptor, "r+", encoding="utf-8")
        try:
            fcntl.lockf(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            handle.close()  # a sweep took it between its making and locking
            continue
        if not _names_file(lock_path, handle):
            handle.close()  # a sweep took it and removed it
            continue
        handle.write(identity() + "\n")
        handle.flush()
        folder = lock_path[:-len(".lock")]
        try:
            os.mkdir(folder, 0o700)
        except OSError as err:
            os.unlink(lock_path)
            handle.close()
            if err.errno == errno.EEXIST:
                continue  # a folder of that name without its lock file
            raise
        return folder, lock_path, handle


def sweep_stale_scratch(root, prefix):
    """Remove the scratch folders root/<prefix>* whose job is gone (its lock
    file free) with their lock files; returns the folders removed."""
    removed = []
    try:
        names = os.listdir(root)
    except OSError:
        return removed
    for name in sorted(names):
        if not (name.startswith(prefix) and name.endswith(".lock")):
            continue
        lock_path = os.path.join(root, name)
        handle = _lock_if_free(lock_path)
        if handle is None:
            continue
        folder = lock_path[:-len(".lock")]
        try:
            if os.path.isdir(folder) and not os.path.islink(folder):
                shutil.rmtree(folder, ignore_errors=True)
                removed.append(folder)
            os.unlink(lock_path)
        except OSError:
            pass
        finally:
            handle.close()
    return removed


def _holder(handle):
    handle.seek(0)
    return handle.read().strip()


def leftover_jobs(locks):
    """[(lock file, holder)] of the live jobs holding a lock file in the
    folder locks (jobs of an earlier run that go on); the free lock files
    there, of jobs killed outright, are removed."""
    held = []
    try:
        names = sorted(os.listdir(locks))
    except OSError:
        return held
    for name in names:
        path = os.path.join(locks, name)
        if not name.endswith(".lock") or not os.path.isfile(path):
            continue
        handle = _lock_if_free(path)
        if handle is not None:
            os.unlink(path)
            handle.close()
            continue
        try:
            with open(path, encoding="utf-8") as reader:
                held.append((path, reader.read().strip() or "a job"))
        except OSError:
            continue
    return held


def end_leftover_jobs(locks, say, wait=120):
    """Before a run submits any job: end the jobs of an earlier, interrupted
    run that still hold locks under `locks` (Slurm jobs by scancel, a local
    job of this host by SIGTERM), so that no job of this run waits for one
    while holding its allocation; each ends on SIGTERM and removes its
    scratch. Waits up to `wait` seconds for their locks; a job that cannot
    be ended from here (a local job of another host) is waited for by the job
    of the same outputs, as before."""
    leftovers = leftover_jobs(locks)
    ended = []
    for path, holder in leftovers:
        slurm = re.match(r"Slurm job (\d+)", holder)
        local = re.match(r"a local job on host (\S+) \(pid (\d+),", holder)
        if slurm:
            done = subprocess.run(["scancel", slurm.group(1)], capture_output=True, text=True)
            if done.returncode != 0:
                say(f"{path}: scancel {slurm.group(1)} failed: "
                    f"{(done.stderr.strip().splitlines() or ['?'])[-1]}")
                continue
        elif local and local.group(1) == socket.gethostname():
            try:
                os.kill(int(local.group(2)), signal.SIGTERM)
            except OSError:
                continue
        else:
            say(f"{holder} of an earlier run holds {path}: the job of the same outputs "
                "waits for it")
            continue
        say(f"ended {holder}, a job of an earlier run that still held {path}")
        ended.append(path)
    deadline = time.monotonic() + wait
    while ended and time.monotonic() < deadline:
        live = {path for path, _ in leftover_jobs(locks)}
        ended = [path for path in ended if path in live]
        if ended:
            time.sleep(0.5)
    return leftovers
