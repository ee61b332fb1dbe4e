"""The one job runner of the workflows and of the one command (predict):
what every job does around the program, and how the program is run.

Part of the ruvo2wind package.

    Job(tool, name, log)       one job's life (a context manager): its log
                               lines (each with the time of day), its lock, its
                               scratch, a watch of its memory, the end of its
                               child and the removal of its scratch when it
                               stops, and its own record
    Job.hold(path)             the lock of the job's outputs, for its whole
                               life; its file removed at the end
    Job.scratch(root, prefix)  a new folder under root ($TMPDIR), removed at
                               the end; first those of jobs killed outright
    Job.record(**fields)       the job's record: Slurm id, host, cores, wall
                               seconds, peak memory and the given fields
    run_program(argv, origin, records=, errors=, log=, job=, cwd=)
                               the program as an argument list, to its end:
                               its records staged through ruvo2wind.io and
                               renamed only after status 0; any other status
                               is a ToolError naming the job, the id list and
                               the weights file (origin); returns the rows it
                               could not read and took as 0, per file
    Origin(job, ids, weights)  where a run of the program belongs, for that line
    reading_problems(lines)    the "Reading problem ... (assuming 0)" rows per file
    problems_text(counts)      those counts as the one line said at the end
    weights_list_text(names)   the -aw list of weights files (names quoted)
    put_in_place(source, target), remove_staging(targets), read_record(path)
    run_as_job_step(argv, name)  inside Slurm, the job again as a job step of
                               its own, so that Slurm's SIGTERM reaches it
    open_log(path)             the job's log, appended (every attempt's lines)
    end_leftover_jobs(locks, say)  before a run: the jobs of an interrupted
                               one that still hold locks ended

Errors are ruvo2wind.io.ToolError, a stop is ruvo2wind.io.Stopped (a
BaseException, raised by the one handler of ruvo2wind.io.stop_on_signals): the
same error type and signal model as every tool.

Holding the outputs: a job takes an advisory lock (fcntl, POSIX record lock,
which works across the nodes of NFS and Lustre) on a lock file beside its
outputs and keeps it until it has put them in place. A second job of the same
outputs (a rerun started while the jobs of an interrupted run still go on)
waits for the first to end and says whose lock it waits for; neither job
removes or writes the other's files, because a job works in its own scratch
and staging folders and only renames its whole outputs into place. A job
removes its lock file when it ends; one killed outright leaves it, free, for
the next job of the same outputs to take over (and the next run's start to
remove).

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

import collections
import dataclasses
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

from ruvo2wind import io as rio
from ruvo2wind.io import ToolError
from ruvo2wind.program_options import TEXT_CAPACITY


def job_parser(prog, description, lock=True):
    """The option parser of a job script, with the options every job takes:
    --job (its name in the messages), --lock (the lock it holds while it
    runs; required unless lock is False) and --log."""
    parser = rio.Parser(prog=prog, description=description)
    parser.add_argument("--job", default="", help="the job's name in the messages")
    parser.add_argument("--lock", required=lock, help="the lock file the job holds while it runs")
    parser.add_argument("--log", default="", help="the job's log, appended (default: stderr)")
    return parser


def parse_job_args(parser, argv):
    """(the options of argv, the words after "--": passed on as they are)."""
    cut = argv.index("--") if "--" in argv else len(argv)
    return parser.parse_args(argv[:cut]), argv[cut + 1:]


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
    up (see the module text); elsewhere return and go on. argv: the script
    and its options, as sys.argv has them."""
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
    its memory and its clean-up when it stops. Use as a context manager;
    name says which job it is in the messages (its rule and wildcards)."""

    def __init__(self, tool, name="", log=sys.stderr, interval=1.0):
        self.tool = tool
        self.name = name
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

    def describe(self):
        """The job in a message: its name and, inside Slurm, its job id."""
        slurm = f"Slurm job {slurm_job()}" if slurm_job() else ""
        return ", ".join(filter(None, [f"job {self.name}" if self.name else "", slurm])) \
            or "a local job"

    def __enter__(self):
        stop_job_on_signals()
        self.log(identity())
        self._watch.start()
        return self

    def __exit__(self, kind, value, trace):
        self._stop.set()
        self.end_child()
        for cleanup in reversed(self.cleanups):
            cleanup()
        self.release()
        if kind is not None and issubclass(kind, rio.Stopped):
            self.log(f"stopped by {value} while {self.step}; memory {self.memory_text()}")
        elif kind is not None and issubclass(kind, ToolError):
            # The one line of the failure (ruvo2wind.io.run says it) names the
            # step; a log of its own holds it too, and the line points there.
            what = f"{value.what} (while {self.step}; memory {self.memory_text()})"
            if self.log_file is not sys.stderr:
                self.log(str(ToolError(value.path, value.line, what)))
                what += f"; see {getattr(self.log_file, 'name', 'the job log')}"
            raise ToolError(value.path, value.line, what) from None
        return False

    def end_child(self):
        """End the running child, if any: SIGTERM, then SIGKILL after 20 s."""
        if self.child is not None and self.child.poll() is None:
            self.child.terminate()
            try:
                self.child.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.child.kill()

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
                    raise ToolError(path, None, f"cannot lock: {err.strerror}") from None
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
            raise ToolError(root, None, f"cannot make the scratch folder: {err.strerror}") \
                from None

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


def stop_job_on_signals():
    """How a job stops, in one place: SIGTERM (scancel, a time limit), SIGINT
    and SIGHUP raise ruvo2wind.io.Stopped in the job's main thread (the one
    handler of every tool); Job.__exit__ then ends the running child (SIGTERM,
    SIGKILL after 20 s), removes the scratch and logs the step and memory,
    and ruvo2wind.io.run ends the job with status 128 + the signal."""
    rio.stop_on_signals()


def read_record(path):
    """A record written from Job.record, as a dictionary."""
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    if len(lines) != 2 or len(lines[0].split("\t")) != len(lines[1].split("\t")):
        raise ToolError(path, None, "not a job record")
    return dict(zip(lines[0].split("\t"), lines[1].split("\t")))


def staging_prefix(target):
    """The prefix of the hidden staging names beside target."""
    return "." + os.path.basename(target) + "."


def remove_staging(targets):
    """Remove what a job killed in the middle left beside targets: the hidden
    staging files and folders of put_in_place and ruvo2wind.io (".<target>.*")
    and the program's own staging file (<target>.part) of a run made in
    place; call it holding the targets' lock."""
    for target in targets:
        folder = os.path.dirname(target) or "."
        prefix = staging_prefix(target)
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if not (name.startswith(prefix) or name == os.path.basename(target) + ".part"):
                    continue
                if name.startswith(prefix) and os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path, ignore_errors=True)
                elif os.path.isfile(path):
                    os.unlink(path)


def put_in_place(source, target):
    """Copy a finished file to its final name through the package's staging
    writer (scratch may lie on another file system)."""
    rio.check_input_file(source, "finished output")
    with rio.staged_file(target, prefix=staging_prefix(target)) as item, \
            open(source, "rb") as finished:
        shutil.copyfileobj(finished, item.out, 1 << 20)


# --- Log opening -------------------------------------------------------------


def open_log(path):
    """The job's log file, for appending: every attempt's lines stay (a
    rerun, a requeued job, a job waiting for a leftover one of the same
    outputs). Not a rule's `log:`, which Snakemake removes before it runs a
    job again, in the job and on the submitting host. None or "" gives
    standard error."""
    if not path:
        return sys.stderr
    try:
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        return open(path, "a", encoding="utf-8", buffering=1)
    except OSError as err:
        raise ToolError(path, None, f"cannot open the job's log: {err.strerror}") from None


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


# --- The program --------------------------------------------------------------------------



def weights_list_text(names, what="weights"):
    """The -aw list of the weights files names: one name per line in double
    quotes (the program reads the list free-form, where an unquoted slash
    would end a name). A name the list cannot hold is refused."""
    for name in names:
        if len(name) > TEXT_CAPACITY or '"' in name:
            raise ToolError(None, None, f"{what}: {name}: a name of the -aw list must be at most "
                            f"{TEXT_CAPACITY} characters without double quotes")
    return "".join(f'"{name}"\n' for name in names)


@dataclasses.dataclass
class Origin:
    """Where a run of the program belongs, for the line after its refusal
    (the program's own messages name no file or id)."""

    job: str  # "job <name>[, Slurm job <id>]" (Job.describe), or the network and shard
    ids: str  # the id list (-l or -prl) or the chains it was made from
    weights: str  # the weights file (-owf, -wf) or the -aw list

    def __str__(self):
        return f"{self.job}; ids {self.ids}; weights {self.weights}"


_PROBLEM = re.compile(r"Reading problem(?:\(T\))? \(assuming 0\):\s*\S+\s+(.*?)\s*$")


def reading_problems(lines, counts=None):
    """Counter {file: rows} of the "Reading problem (assuming 0)" records (in
    training "Reading problem(T) (assuming 0)") among lines (text or bytes):
    rows the program could not read and took as 0."""
    counts = collections.Counter() if counts is None else counts
    for line in lines:
        if isinstance(line, bytes):
            line = line.decode("utf-8", "replace")
        found = _PROBLEM.search(line)
        if found:
            counts[found.group(1) or "?"] += 1
    return counts


def file_problems(path):
    """reading_problems of a file of the program's messages."""
    try:
        with open(path, "rb") as handle:
            return reading_problems(handle)
    except OSError:
        return collections.Counter()


def problems_text(counts):
    """The line said at the end of a job or of predict when the program took
    rows as 0, or "" when it read every row."""
    if not counts:
        return ""
    total = sum(counts.values())
    files = ", ".join(f"{path} ({count})" for path, count in sorted(counts.items()))
    return (f"the program could not read {total} row{'s' if total > 1 else ''} and took 0 for "
            f"their values (\"Reading problem ... (assuming 0)\"): {files}")


def last_message(path):
    """The program's last line on a file of its messages (at most 300
    characters), leaving out its summary records."""
    try:
        with open(path, "rb") as handle:
            handle.seek(max(0, os.path.getsize(path) - 8192))
            lines = handle.read().decode("utf-8", "replace").splitlines()
    except OSError:
        return ""
    said = [line.strip() for line in lines if line.strip() and
            not line.strip().startswith(("MAIN:", "Filter:"))]
    return " ".join(said[-1].split())[:300] if said else ""


def _forward(stream, log, counts):
    """Copy the program's lines to the log as they come, counting its
    reading problems."""
    out = getattr(log, "buffer", None)
    for line in iter(stream.readline, b""):
        reading_problems([line], counts)
        if out is not None:
            out.write(line)
            out.flush()
        else:
            log.write(line.decode("utf-8", "replace"))
            log.flush()


def run_program(argv, origin, records=None, errors=None, log=sys.stderr, job=None, cwd=None):
    """Run the program (argv: its path and options, a list; no shell) to its
    end and return Counter {file: rows it could not read and took as 0}.

    records: the file its standard output goes to, staged through
    ruvo2wind.io: it takes its name only when the program ended with status
    0. errors: the file its standard error goes to. What has no file goes to
    log, line by line (standard output and error in the program's order).
    A status other than 0 (a refusal of the program's own is 1) raises
    ToolError: "the program ended with status N (job ...; ids ...; weights
    ...)", with the program's last message when it went to errors. With job,
    a stop signal ends the program as it ends every child of the job
    (Job.__exit__); without, the program is killed."""
    counts = collections.Counter()

    def run(stdout):
        pipe = subprocess.PIPE
        stderr = open(errors, "wb") if errors else subprocess.STDOUT if stdout is pipe else pipe
        try:
            process = subprocess.Popen(argv, stdout=stdout, stderr=stderr, cwd=cwd)
            if job is not None:
                job.child = process
            lines = process.stdout if stdout is pipe else process.stderr if stderr is pipe \
                else None
            status = _wait(process, job, lines, log, counts)
        finally:
            if errors:
                stderr.close()
        if errors:
            counts.update(file_problems(errors))
        return status

    if records is None:
        _check_status(run(subprocess.PIPE), origin, errors)
        return counts
    with rio.staged_file(records, prefix=staging_prefix(records)) as item:
        status = run(item.out)
        item.out.flush()
        _check_status(status, origin, errors)
    return counts


def _wait(process, job, lines, log, counts):
    """The program's status, its lines (a pipe, or None) copied to the log."""
    try:
        if lines is not None:
            _forward(lines, log, counts)
        return process.wait()
    except BaseException:
        if job is None and process.poll() is None:
            process.kill()
            process.wait()
        raise
    finally:
        if lines is not None:
            lines.close()
        if job is not None and process.poll() is not None:
            job.child = None


def _check_status(status, origin, errors):
    if status == 0:
        return
    said = last_message(errors) if errors else ""
    what = f"the program ended with status {status}" if status > 0 else \
        f"the program was ended by signal {-status}"
    raise ToolError(None, None, f"{what} ({origin})" + (f"; it said: {said}" if said else "")
                    + (f" (see {errors})" if errors else ""))
