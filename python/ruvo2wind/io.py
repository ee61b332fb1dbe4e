"""Shared module of the ruvo2wind tools: how every tool opens its inputs,
reports a failure, stops on a signal and writes its outputs.

Part of the ruvo2wind package. Every tool's main goes through
run(), every input through open_input(), every output through the writers
below, so that these rules hold the same way in every tool:

Limits
    LINE_LIMIT        bytes of one input line (a longer line is refused)
    ID_LIMIT          characters of an id (one safe path component)
    There is no limit on the residues of an id nor on the ids of a file.

Errors
    ToolError(path, line, what)   the one error type; str() is
                                  "<path>, line <n>: <what>" ("<path>: <what>"
                                  without a line, "<what>" without a path)
    run(prog, main, argv)         calls main(argv) and returns the exit status:
                                  ToolError -> "<prog>: <message>", status 1;
                                  OSError   -> "<prog>: <file>: <reason>", 1;
                                  SIGINT    -> staging removed, status 130;
                                  SIGTERM   -> staging removed, status 143;
                                  (SIGHUP 129); any other exception -> one line
                                  "<prog>: internal error (...)", status 1
    Parser                        argparse.ArgumentParser whose usage errors are
                                  one line "<prog>: <what>", status 1
    Stopped                       what the signal handler raises (a
                                  BaseException: only run() catches it)
    stop_on_signals()             install that handler for SIGTERM, SIGINT and
                                  SIGHUP (run() does; so does a job, jobs.Job)

Inputs
    open_input(path, what)        an Input: a regular file, a FIFO, a pipe,
                                  "<(...)" or STDIN "-" (standard input), read once
                                  as a stream; gzip or plain by the magic bytes;
                                  a directory or a device refused by name
    Input: iterate for (line number, text) with the line end (LF or CR LF)
           removed, UTF-8 checked per line (the error names file and line), a
           byte-order mark at the start skipped, lines bounded by LINE_LIMIT;
           .error(what, line=None) -> ToolError at the current line
    read_text(path, what)         the whole text (same checks), for small files
    file_digest(path, what)       SHA-256 (hex) of a named file's bytes as stored
    check_input_file(path, what)  a named file that must exist and be a file or a pipe
                                  (a file the tool only links to, say)
    note_input(path)              record a path as read by this run

Outputs (staging beside the target, fsync, rename; mode from the umask)
    write_text(path, text)        one file
    write_files([(path, text)])   several files: all staged, then all renamed
    write_joined(path, sources)   the concatenation of files, streamed
    write_stream(path, chunks)    the bytes of an iterable, streamed (gzip with
                                  compress=True: no name, no time stamp)
    staged_file(path)             a context manager giving a staged binary file
                                  (.out, .temporary) that takes the name path
                                  when the block ends normally
    output_set()                  a context manager giving an OutputSet: many
                                  outputs made one after the other (a file per
                                  chain, streams that grow), each staged as it
                                  is made, all renamed when the block ends
                                  normally; memory does not grow with them
    staging_folder(beside)        a context manager giving a new hidden folder
                                  beside `beside` (inside=True: in it), on its
                                  file system, removed on any failure or
                                  signal unless the caller renamed it
    sync_tree(folder)             fsync a staged folder before renaming it
    file_mode(), folder_mode()    the modes the umask gives new files / folders
    refuse_inputs(path)           ToolError when path is a file this run read
                                  (same inode: also through links)
    Every writer refuses to write over a file the run read and removes its
    staging on an error, SIGINT and SIGTERM: nothing half-written ever holds a
    final name. Only regular files are staged and renamed: a link to one is
    staged beside the file it leads to (the link stays); a character device
    (/dev/null), a FIFO and /dev/stdout are opened and written directly; a
    directory, a block device and a socket are refused by name. Errors of the
    staging step name the output, never the staging name.
"""

import argparse
import contextlib
import gc
import gzip
import hashlib
import io as _io
import os
import shutil
import signal
import stat
import sys
import tempfile
import zlib

# --- Limits ----------------------------------------------------------------------------

BLOCK_BYTES = 1 << 20  # bytes read at a time by Input.blocks
LINE_LIMIT = 16 << 20  # bytes of one input line: rows of thousands of values fit
ID_LIMIT = 200  # characters of an id
GZIP_MAGIC = b"\x1f\x8b"
BOM = b"\xef\xbb\xbf"
STDIN = "-"  # the name that stands for standard input


# --- Errors and the main wrapper ---------------------------------------------------------


class ToolError(Exception):
    """A failure the user can act on; str() names the file and the line."""

    def __init__(self, path, line, what):
        place = "" if path is None else f"{path}, line {line}: " if line else f"{path}: "
        super().__init__(place + what)
        self.path, self.line, self.what = path, line, what


class Stopped(BaseException):
    """A signal asked the tool to stop (raised by the handler run() installs)."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


_cleanups = {}  # key -> callable: staging to remove when the run does not end well


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


_held = {"depth": 0, "signal": None}  # blocks of _unstopped open; the stop they hold back


def _on_signal(signum, _frame):
    for other in STOP_SIGNALS:
        signal.signal(other, signal.SIG_IGN)  # a second signal must not cut the cleanup
    if _held["depth"]:
        _held["signal"] = signum
        return
    raise Stopped(signum)


@contextlib.contextmanager
def _unstopped():
    """A block that a stop signal does not cut (making a staging folder and
    noting it for the clean-up; removing one): the stop is raised when the
    block ends."""
    _held["depth"] += 1
    try:
        yield
    finally:
        _held["depth"] -= 1
    if not _held["depth"] and _held["signal"] is not None:
        signum, _held["signal"] = _held["signal"], None
        raise Stopped(signum)


def stop_on_signals():
    """The one signal model of the tools and the jobs: SIGTERM (scancel, a
    time limit), SIGINT and SIGHUP raise Stopped in the main thread, once."""
    for signum in STOP_SIGNALS:
        signal.signal(signum, _on_signal)


def cores():
    """The processor cores this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def side_by_side(tasks):
    """Call the tasks (callables without arguments) at once: the first in
    this process, each other one in a child process of its own (fork), when
    the machine has a core for each; else one after the other. Returns when
    every one has ended; a failure is raised here, the first in task order
    (a child's as a ToolError of its message). When this process fails or is
    stopped, the children are stopped (they remove what they staged)."""
    if len(tasks) < 2 or cores() < 2 or not hasattr(os, "fork"):
        for task in tasks:
            task()
        return
    children = []
    try:
        with _unstopped():  # no stop between a fork and the child's pid in the list
            for task in tasks[1:]:
                children.append(_forked(task))
        tasks[0]()
    except BaseException:
        for pid, _ in children:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGTERM)
        raise
    finally:
        ends = [_ended(pid, pipe) for pid, pipe in children]
    for status, message in ends:
        if status:
            raise ToolError(None, None, message or f"a step ended with status {status}")


def _forked(task):
    """(pid, the read end of its pipe) of a child that calls task and exits:
    0 when it returns, else 1 (or 128 + the signal that stopped it) with its
    one-line message written into the pipe, after removing what it staged."""
    sys.stdout.flush()
    sys.stderr.flush()
    read_end, write_end = os.pipe()
    try:
        pid = os.fork()
    except OSError:
        os.close(read_end)
        os.close(write_end)
        raise
    if pid:
        os.close(write_end)
        return pid, read_end
    inherited = set(_cleanups)  # the parent's: not the child's to remove
    status, message = 1, ""
    try:
        try:
            os.close(read_end)
            _held.update(depth=0)  # a stop held back until the fork comes now
            if _held["signal"] is not None:
                signum, _held["signal"] = _held["signal"], None
                raise Stopped(signum)
            task()
            status = 0
        except ToolError as err:
            message = str(err)
        except Stopped as err:
            status, message = 128 + err.signum, f"stopped by {err}"
        except BaseException as err:  # noqa: BLE001  a fault: said, as run() says it
            message = f"internal error ({type(err).__name__}: {err})"
    finally:
        with contextlib.suppress(BaseException):
            _clean_up(keep=inherited)
        with contextlib.suppress(BaseException):
            sys.stdout.flush()
            sys.stderr.flush()
            os.write(write_end, message.encode("utf-8", "replace")[:4096])
        os._exit(status)


def _ended(pid, pipe):
    """(exit status, message) of a child of _forked, once it has ended."""
    with os.fdopen(pipe, "rb") as source:
        message = source.read().decode("utf-8", "replace")
    while True:
        try:
            _, status = os.waitpid(pid, 0)
            break
        except InterruptedError:
            continue
    return os.waitstatus_to_exitcode(status), message


def _clean_up(keep=()):
    """Remove what the run staged (but the entries of keep)."""
    with _unstopped():
        for key in list(_cleanups):
            action = None if key in keep else _cleanups.pop(key, None)
            if action is not None:
                with contextlib.suppress(OSError):
                    action()


class _NamedOutput:
    """Standard output whose failed writes (a full disk, say) are errors
    naming it; a reader that went away stays a BrokenPipeError."""

    def __init__(self, stream):
        self._stream = stream

    def _call(self, action, *args):
        try:
            return action(*args)
        except BrokenPipeError:
            raise
        except OSError as err:
            raise ToolError("standard output", None,
                            f"cannot write: {err.strerror or err}") from None

    def write(self, text):
        return self._call(self._stream.write, text)

    def flush(self):
        return self._call(self._stream.flush)

    def __getattr__(self, name):
        return getattr(self._stream, name)


@contextlib.contextmanager
def _named_stdout():
    stream = sys.stdout
    if stream is None or isinstance(stream, _NamedOutput):
        yield
        return
    sys.stdout = _NamedOutput(stream)
    try:
        yield
    finally:
        if isinstance(sys.stdout, _NamedOutput):
            sys.stdout = stream


def _os_message(err):
    return str(ToolError(err.filename, None, err.strerror or str(err)))


def run(prog, main, argv=None):
    """Call main(argv) and return its exit status; every failure becomes one
    line on standard error, every signal a clean stop (see the module text)."""
    stop_on_signals()
    # The tools make many small objects (records, texts) and next to no
    # cycles: the collector looks at young objects every 100,000 new ones,
    # not every 700 (that took about 4 % of a run of draw).
    gc.set_threshold(100_000, 50, 1000)
    argv = sys.argv[1:] if argv is None else argv
    message, status = None, 0
    try:
        with _named_stdout():
            status = main(argv)
            sys.stdout.flush()
    except ToolError as err:
        message, status = str(err), 1
    except Stopped as err:
        message, status = f"stopped by {err}", 128 + err.signum
    except KeyboardInterrupt:
        message, status = "stopped by SIGINT", 128 + signal.SIGINT
    except BrokenPipeError:
        # The reader of standard output went away (score ... | head): stop quietly.
        with contextlib.suppress(OSError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        status = 128 + signal.SIGPIPE
    except MemoryError:
        message, status = "out of memory", 1
    except OSError as err:
        message, status = _os_message(err), 1
    except Exception as err:  # noqa: BLE001  a fault of the tool, not of its input
        where = err.__traceback__
        while where.tb_next is not None:
            where = where.tb_next
        message = (f"internal error ({type(err).__name__}: {err}, at "
                   f"{os.path.basename(where.tb_frame.f_code.co_filename)}:{where.tb_lineno}); "
                   "please report it with the command line")
        status = 1
    finally:
        _clean_up()
    if message is not None:
        print(f"{prog}: {' '.join(_visible(message).split())}", file=sys.stderr)
    return status


def shown(text, limit=60):
    """A text of the user's as a message shows it: in apostrophes, with control
    and other invisible characters escaped (a NUL reads \\x00, a tab \\t), cut
    to its first limit characters followed by "..." when longer."""
    cut = text if len(text) <= limit else text[:limit - 3]
    escaped = "".join(c if c.isprintable() else c.encode("unicode_escape").decode("ascii")
                      for c in cut)
    return f"'{escaped}{'...' if cut is not text else ''}'"


def _visible(message):
    """A message with any control character left in it escaped, so that
    nothing in the one line on standard error is invisible."""
    if message.isprintable():
        return message
    return "".join(c if c.isprintable() or c in "\t\n\r" else
                   c.encode("unicode_escape").decode("ascii") for c in message)


def count_option(text):
    """argparse type of an option that counts something: 0 or more."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"{value} is negative; give 0 or more")
    return value


def positive_option(text):
    """argparse type of an option that must be 1 or more."""
    value = count_option(text)
    if value == 0:
        raise argparse.ArgumentTypeError("0: give 1 or more")
    return value


class Parser(argparse.ArgumentParser):
    """An argument parser whose usage errors are one line, status 1."""

    def error(self, message):
        raise ToolError(None, None, message)


# --- Inputs ------------------------------------------------------------------------------

_read = set()  # (device, inode) of every file this run opened


def note_input(path):
    """Record path as read by this run, so that no writer replaces it."""
    with contextlib.suppress(OSError):
        info = os.stat(path)
        _read.add((info.st_dev, info.st_ino))


def _kind(mode):
    """What a file that is not a regular file nor a FIFO is, or None."""
    if stat.S_ISDIR(mode):
        return "a directory"
    if stat.S_ISCHR(mode):
        return "a character device"
    if stat.S_ISBLK(mode):
        return "a block device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return None


def check_input_file(path, what="file"):
    """ToolError unless path names something a tool can read: a regular file
    or a pipe. Returns its status."""
    try:
        info = os.stat(path)
    except OSError as err:
        raise ToolError(path, None, f"cannot read the {what}: {err.strerror}") from None
    kind = _kind(info.st_mode)
    if kind is not None:
        raise ToolError(path, None, f"the {what} is {kind}, not a file")
    return info


class Input:
    """One input read once as a stream of lines; see open_input()."""

    def __init__(self, path, what="file"):
        self.path, self.what, self.line = path, what, 0
        self.ended = True  # whether the last line read ended with a line end
        self._raw = None
        if path == STDIN:
            self.path = "standard input"
            info = os.fstat(sys.stdin.fileno())
            kind = _kind(info.st_mode)
            if kind is not None:
                raise ToolError(self.path, None, f"the {what} is {kind}, not a file")
            raw = open(sys.stdin.fileno(), "rb", closefd=False)
        else:
            info = check_input_file(path, what)
            try:
                raw = open(path, "rb")
            except OSError as err:
                raise ToolError(path, None, f"cannot read the {what}: {err.strerror}") from None
        self._raw = raw
        _read.add((info.st_dev, info.st_ino))
        try:
            head = raw.peek(2)[:2] if hasattr(raw, "peek") else b""
        except OSError as err:
            raw.close()
            raise ToolError(self.path, None, f"cannot read the {what}: {err.strerror}") from None
        self.compressed = head == GZIP_MAGIC
        self._stream = gzip.GzipFile(fileobj=raw, mode="rb") if self.compressed else raw

    def error(self, what, line=None):
        """A ToolError at the given line (the current one by default)."""
        return ToolError(self.path, self.line if line is None else line, what)

    def _read(self, read, *args):
        """read(*args) of the stream, its errors as ToolErrors at the next line."""
        try:
            return read(*args)
        except (EOFError, OSError, zlib.error) as err:
            raise self._fault(err, self.line + 1) from None

    def _fault(self, err, line):
        """The ToolError of a read error met at the given line."""
        if isinstance(err, (EOFError, gzip.BadGzipFile, zlib.error)):
            return self.error(f"the {self.what} is a damaged or cut gzip file", line)
        return self.error(f"cannot read the {self.what}: {err.strerror}", line)

    def _read_line(self):
        return self._read(self._stream.readline, LINE_LIMIT + 1)

    def __iter__(self):
        while data := self._read_line():
            text = self._text(data)
            yield self.line, text

    def _text(self, data):
        """The text of the next line, read as data (bytes with its line end):
        counted, checked and decoded."""
        self.line += 1
        if b"\r" in data.rstrip(b"\r\n") or (b"\r" in data and len(data) > LINE_LIMIT):
            raise self.error(f"the {self.what}'s lines end in CR alone (a classic Mac "
                             "text file): save it with LF line ends (e.g. tr '\\r' '\\n')")
        if len(data) > LINE_LIMIT:
            raise self.error(f"line longer than {LINE_LIMIT} bytes: not a text file of "
                             f"this kind")
        if self.line == 1 and data.startswith(BOM):
            data = data[len(BOM):]
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as err:
            raise self.error(f"not UTF-8 text (byte 0x{data[err.start]:02x} at column "
                             f"{len(data[:err.start].decode('utf-8', 'replace')) + 1})") \
                from None
        self.ended = text.endswith("\n")
        if self.ended:
            text = text[:-2] if text.endswith("\r\n") else text[:-1]
        elif text.endswith("\r"):  # a CR LF file whose last line lost its LF
            text = text[:-1]
        return text

    def blocks(self, size=None):
        """The lines in blocks of about size bytes: (number of the first line,
        its lines, plain). plain: the lines are bytes without line ends, every
        one plain ASCII ended by LF (or the last of the input) and short of
        the line limit, so the checks of __iter__ hold for them; else a block
        is one line, its text as __iter__ gives it. The same lines and the
        same errors as __iter__, at the same lines, in fewer steps."""
        while True:
            data, fault = self._chunk(size or BLOCK_BYTES)
            lines = data.split(b"\n")
            ended = not lines[-1]
            if ended:
                lines.pop()
            if b"\r" in data or not data.isascii() or (self.line == 0 and data.startswith(BOM)) \
                    or (len(data) >= LINE_LIMIT and max(map(len, lines)) >= LINE_LIMIT - 1):
                piece = _io.BytesIO(data)
                while line := piece.readline(LINE_LIMIT + 1):
                    text = self._text(line)
                    yield self.line, [text], False
            elif lines:
                self.line += len(lines)
                self.ended = ended
                yield self.line - len(lines) + 1, lines, True
            if fault is not None:
                raise fault
            if not data:
                return

    def _chunk(self, size):
        """(about size bytes of whole lines, None) from the stream, or (the
        whole lines read before a read error, the ToolError of the line it
        met)."""
        if not self.compressed:
            data = self._read(self._stream.read, size)
            if data and not data.endswith(b"\n"):
                data += self._read_line()
            return data, None
        pieces, total = [], 0  # gzip: line by line, so that an error names its line
        try:
            while total < size and (line := self._stream.readline(LINE_LIMIT + 1)):
                pieces.append(line)
                total += len(line)
        except (EOFError, OSError, zlib.error) as err:
            return b"".join(pieces), self._fault(err, self.line + 1 + len(pieces))
        return b"".join(pieces), None

    def close(self):
        if self._raw is not None:
            if self._stream is not self._raw:
                self._stream.close()
            self._raw.close()
            self._raw = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def open_input(path, what="file"):
    """An Input of path ("-": standard input); raises ToolError naming the file
    when it cannot be opened or is a directory or a device."""
    return Input(path, what)


def read_text(path, what="file"):
    """The whole text of a (small) input, lines joined by LF."""
    with open_input(path, what) as source:
        return "".join(text + "\n" for _, text in source)


def file_digest(path, what="file"):
    """SHA-256 (hex) of the bytes of a named regular file as stored (not
    decompressed); ToolError naming the file when it cannot be read."""
    info = check_input_file(path, what)
    sha = hashlib.sha256()
    try:
        with open(path, "rb") as raw:
            while block := raw.read(1 << 20):
                sha.update(block)
    except OSError as err:
        raise ToolError(path, None, f"cannot read the {what}: {err.strerror}") from None
    _read.add((info.st_dev, info.st_ino))
    return sha.hexdigest()


# --- Outputs -----------------------------------------------------------------------------


def _umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def file_mode():
    """The mode a new file gets from the umask."""
    return 0o666 & ~_umask()


def folder_mode():
    """The mode a new folder gets from the umask."""
    return 0o777 & ~_umask()


def refuse_inputs(path):
    """ToolError when path is (a link to) a file this run read."""
    try:
        info = os.stat(path)
    except OSError:
        return
    if (info.st_dev, info.st_ino) in _read:
        raise ToolError(path, None, "is an input of this run: refusing to write over it")


_MAGIC = ("/proc/", "/dev/fd/")  # links the kernel makes: /dev/stdout, /dev/fd/N


def _through_magic_links(path):
    """True when path is, or leads by links to, a name under /proc or /dev/fd
    (/dev/stdout is one): an open file of some process, to be written as such."""
    current = os.path.abspath(path)
    for _ in range(40):
        if current.startswith(_MAGIC):
            return True
        if not os.path.islink(current):
            return False
        current = os.path.join(os.path.dirname(current), os.readlink(current))
        current = os.path.abspath(current)
    return False


def _plan(path):
    """How an output is written: ("stage", name) stages beside name and renames
    the staging file to it, ("direct", path) opens path for writing. A new name
    and a regular file are staged; a link to a regular file is staged beside
    the file it leads to, so that the link stays; a character device
    (/dev/null), a FIFO and what /dev/stdout leads to are written directly
    (a rename would put a regular file in their place). A directory, a block
    device and a socket are refused by name."""
    refuse_inputs(path)
    try:
        entry = os.lstat(path)
    except (FileNotFoundError, NotADirectoryError):  # a new name (its folder checked later)
        return "stage", path
    except OSError as err:
        raise ToolError(path, None, f"cannot write: {err.strerror}") from None
    if stat.S_ISREG(entry.st_mode):
        return "stage", path
    if stat.S_ISLNK(entry.st_mode):
        try:
            info = os.stat(path)
        except FileNotFoundError:  # a link to a file still to be made
            return "stage", os.path.realpath(path)
        except OSError as err:
            raise ToolError(path, None, f"cannot write: {err.strerror}") from None
    else:
        info = entry
    mode = info.st_mode
    if stat.S_ISDIR(mode):
        raise ToolError(path, None, "is a directory: cannot write a file under its name")
    if stat.S_ISREG(mode):
        return ("direct", path) if _through_magic_links(path) else \
            ("stage", os.path.realpath(path))
    if stat.S_ISCHR(mode) or stat.S_ISFIFO(mode):
        return "direct", path
    raise ToolError(path, None, f"is {_kind(mode) or 'not a regular file'}: refusing to write "
                                f"over it")


def _check_target(path):
    _plan(path)


def _fsync_folder(folder):
    with contextlib.suppress(OSError):
        handle = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(handle)
        finally:
            os.close(handle)


def _outermost_missing(folder):
    """The outermost missing folder on the way to folder, or None; ToolError
    when something that is not a folder stands in the way."""
    folder, outermost = os.path.abspath(folder), None
    while not os.path.isdir(folder):
        if os.path.lexists(folder):
            if os.path.isdir(folder):  # made meanwhile by another job writing there too
                break
            raise ToolError(folder, None, "is not a folder: cannot write into it")
        outermost, folder = folder, os.path.dirname(folder)
    return outermost


class _Staged:
    """A staging file beside its target, registered for removal; or, for an
    output written directly (a device, a FIFO), the output itself opened for
    writing (temporary is then its own name, and nothing is renamed)."""

    def __init__(self, path, prefix):
        self.path = path
        how, self.target = _plan(path)
        self.direct = how == "direct"
        self.folder = os.path.dirname(self.target) or "."
        try:
            if self.direct:
                sys.stdout.flush()  # what the tool printed before comes first
                self.temporary = path
                self.out = open(os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC), "wb")
                return
            with _unstopped():
                handle, self.temporary = tempfile.mkstemp(dir=self.folder, prefix=prefix)
                self.out = os.fdopen(handle, "wb")
                _cleanups[self.temporary] = self.discard
        except OSError as err:
            raise ToolError(path, None, f"cannot write: {err.strerror or err}") from None

    def finish(self):
        """Flush and fsync, with the umask's mode; the rename comes after."""
        self.out.flush()
        if not self.direct:
            os.fsync(self.out.fileno())
            os.fchmod(self.out.fileno(), file_mode())
        self.out.close()

    def rename(self):
        if self.direct:
            return
        try:
            os.replace(self.temporary, self.target)
        except OSError as err:
            raise ToolError(self.path, None, f"cannot write: {err.strerror or err}") from None
        _cleanups.pop(self.temporary, None)

    def discard(self):
        with contextlib.suppress(OSError):  # a failed write's bytes, flushed again
            self.out.close()
        if self.direct:
            return
        _cleanups.pop(self.temporary, None)
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.temporary)


@contextlib.contextmanager
def _staging(paths, prefix):
    """Check every target, make the missing folders, and yield a function that
    stages a file. Staging files still there at the end are removed; when the
    block fails (or a signal stops it), so are the folders made here."""
    seen, folders = set(), {}
    for path in paths:
        how, where = _plan(path)
        if os.path.abspath(where) in seen:
            raise ToolError(path, None, "named twice among the outputs of this run")
        seen.add(os.path.abspath(where))
        if how == "stage":
            folders.setdefault(os.path.dirname(os.path.abspath(where)), path)
    made = []
    for folder, path in folders.items():
        top = _outermost_missing(folder)
        with _unstopped():
            try:
                os.makedirs(folder, exist_ok=True)
            except OSError as err:  # a read-only parent: the error names the output
                for top_made in made:
                    _cleanups.pop(top_made)()
                raise ToolError(path, None, f"cannot write: {err.strerror or err}") from None
            if top is not None:
                made.append(top)
                _cleanups[top] = lambda top=top: shutil.rmtree(top, ignore_errors=True)
    staged = []

    def stage(path):
        item = _Staged(path, prefix)
        staged.append(item)
        return item

    def remove_made():
        with _unstopped():
            for top in made:
                action = _cleanups.pop(top, None)
                if action is not None:
                    action()

    try:
        yield stage
    except OSError as err:  # a full disk, a folder that cannot be written ...
        remove_made()
        target = staged[-1].path if staged else paths[0]
        raise ToolError(target, None, f"cannot write: {err.strerror or err}") from None
    except BaseException:
        remove_made()
        raise
    finally:
        for item in staged:
            if item.direct or item.temporary in _cleanups:
                item.discard()
        for top in made:
            _cleanups.pop(top, None)


def write_files(files, prefix=".ruvo2wind."):
    """Write every (path, text or bytes) of files: all to staging files beside
    their targets first, then all renamed. On any failure or signal before the
    renames no staging file, no target and no folder made here is left."""
    # The outputs written directly (a device, a FIFO) come after every staged
    # file is whole, so that a failure before them leaves nothing behind.
    files = sorted(files, key=lambda item: _plan(item[0])[0] == "direct")
    with _staging([path for path, _ in files], prefix) as stage:
        staged = []
        for path, content in files:
            item = stage(path)
            staged.append(item)
            item.out.write(content.encode("utf-8") if isinstance(content, str) else content)
            item.finish()
        for item in staged:
            item.rename()
        for folder in {item.folder for item in staged}:
            _fsync_folder(folder)


def write_text(path, text, prefix=".ruvo2wind."):
    """Write one whole file under a staging name beside it, then rename it:
    an interrupted run never leaves a partial file under the real name.
    Missing folders are made."""
    write_files([(path, text)], prefix)


@contextlib.contextmanager
def staged_file(path, prefix=".ruvo2wind."):
    """A staging file beside path: the block writes item.out (binary; a child
    process may write item.temporary through it) and the file takes the name
    path when the block ends normally. A failure or a signal removes it."""
    with _staging([path], prefix) as stage:
        item = stage(path)
        yield item
        item.finish()
        item.rename()
        _fsync_folder(item.folder)


def write_joined(path, sources, prefix=".ruvo2wind."):
    """Write the files `sources` one after the other into `path`, streamed,
    with the same guarantee as write_text. Returns the number of bytes."""
    written = 0
    for source in sources:
        check_input_file(source)
        note_input(source)
    with staged_file(path, prefix) as item:
        for source in sources:
            with open(source, "rb") as part:
                while block := part.read(1 << 20):
                    item.out.write(block)
                    written += len(block)
    return written


def write_stream(path, chunks, compress=False, prefix=".ruvo2wind."):
    """Write the bytes of the iterable `chunks` into `path`, streamed, with the
    same guarantee as write_text; gzip-compressed (no name, no time stamp, so
    the same bytes give the same file) when compress is true. Returns the
    number of bytes before compression."""
    written = 0
    with staged_file(path, prefix) as item:
        out = gzip.GzipFile(filename="", mode="wb", fileobj=item.out, mtime=0) \
            if compress else item.out
        for chunk in chunks:
            out.write(chunk)
            written += len(chunk)
        if compress:
            out.close()
    return written


class OutputSet:
    """The outputs of one run made one after the other (see output_set).
    Whole files go into a hidden staging folder in their target's folder,
    under their own names (so that the folder itself tells a name given
    twice and nothing per file is held), and reach the disk by one sync at
    the end (an fsync per file costs more than making it); streams are staged
    beside their targets. A device or a FIFO is written directly as its
    content comes."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.written = 0  # outputs made so far
        self._folders = {}  # real folder -> its staging folder
        self._made = []  # the outermost folders this run made (removed on a failure)
        self._streams = {}  # real target -> its _Staged
        self._direct = set()  # whole outputs written directly (devices, FIFOs)

    def _make_folder(self, folder):
        """folder, made when missing (and removed again on a failure)."""
        with _unstopped():
            top = _outermost_missing(folder)
            if top is not None:
                os.makedirs(folder, exist_ok=True)
                self._made.append(top)
                _cleanups[top] = lambda: shutil.rmtree(top, ignore_errors=True)

    def _staging_for(self, folder):
        staging = self._folders.get(folder)
        if staging is None:
            self._make_folder(folder)
            with _unstopped():
                staging = tempfile.mkdtemp(dir=folder, prefix=self.prefix)
                _cleanups[staging] = lambda: shutil.rmtree(staging, ignore_errors=True)
                self._folders[folder] = staging
        return staging

    def _place(self, path, whole):
        """(how, staged name of a whole file or None) of an output not named
        before in this run."""
        how, where = _plan(path)
        where = os.path.abspath(where)
        folder, name = os.path.split(where)
        staging = self._folders.get(folder)
        if where in self._streams or where in self._direct or \
                (staging is not None and os.path.lexists(os.path.join(staging, name))):
            raise ToolError(path, None, "named twice among the outputs of this run")
        if how == "direct":
            if whole:
                self._direct.add(where)
            return how, None
        return how, os.path.join(self._staging_for(folder), name) if whole else None

    def write(self, path, content):
        """One whole output (text or bytes)."""
        data = content.encode("utf-8") if isinstance(content, str) else content
        try:
            how, staged = self._place(path, True)
            if how == "direct":
                sys.stdout.flush()  # what the tool printed before comes first
                with open(os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC), "wb") as out:
                    out.write(data)
            else:
                handle = os.open(staged, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC,
                                 file_mode())
                with open(handle, "wb") as out:
                    out.write(data)
        except OSError as err:
            raise ToolError(path, None, f"cannot write: {err.strerror or err}") from None
        self.written += 1

    def stream(self, path):
        """A Stream that becomes the output path when the set ends (written
        directly when path is a device or a FIFO)."""
        try:
            if self._place(path, False)[0] == "stage":
                self._make_folder(os.path.dirname(os.path.abspath(_plan(path)[1])))
            item = _Staged(path, self.prefix)
        except OSError as err:
            raise ToolError(path, None, f"cannot write: {err.strerror or err}") from None
        self._streams[os.path.abspath(item.target)] = item
        self.written += 1
        return Stream(path, item.out)

    def scratch(self, path):
        """An unnamed temporary binary file (w+b) on the file system of the
        output path, for a part of it made before the rest: gone when closed
        or when the run ends."""
        how, where = _plan(path)
        folder = os.path.dirname(os.path.abspath(where)) if how == "stage" else None
        try:
            if folder is not None:
                folder = self._staging_for(folder)
            return tempfile.TemporaryFile(dir=folder)
        except OSError as err:
            raise ToolError(path, None, f"cannot write: {err.strerror or err}") from None

    def _finish(self):
        """fsync everything, then rename every staged output into place."""
        for item in self._streams.values():
            item.finish()
        if self._folders:
            os.sync()  # the staged whole files, all at once
        for folder, staging in self._folders.items():
            with os.scandir(staging) as entries:
                for entry in entries:
                    target = os.path.join(folder, entry.name)
                    try:
                        os.replace(entry.path, target)
                    except OSError as err:
                        raise ToolError(target, None, f"cannot write: {err.strerror or err}") \
                            from None
            os.rmdir(staging)
            _cleanups.pop(staging, None)
        for item in self._streams.values():
            item.rename()
        for folder in set(self._folders) | {item.folder for item in self._streams.values()}:
            _fsync_folder(folder)

    def _discard(self):
        with _unstopped():
            for item in self._streams.values():
                if item.direct or item.temporary in _cleanups:
                    item.discard()
            for key in list(self._folders.values()) + self._made:
                _cleanups.pop(key, lambda: None)()


class Stream:
    """A staged output written in pieces: write(bytes); a failure to write
    names the output."""

    def __init__(self, path, out):
        self.path, self._out = path, out

    def write(self, data):
        try:
            self._out.write(data)
        except OSError as err:
            raise ToolError(self.path, None, f"cannot write: {err.strerror or err}") from None


@contextlib.contextmanager
def output_set(prefix=".ruvo2wind."):
    """An OutputSet whose outputs take their names when the block ends
    normally, all together; on any failure or signal every staged output,
    every staging folder and every folder made for them is removed and no
    target is touched (but a device or a FIFO, written as the outputs came)."""
    outputs = OutputSet(prefix)
    try:
        yield outputs
        try:
            outputs._finish()
        except OSError as err:  # fsync, rename: a full disk, a folder that cannot be written
            raise ToolError(err.filename, None, f"cannot write: {err.strerror or err}") \
                from None
    except BaseException:
        outputs._discard()
        raise
    for top in outputs._made:
        _cleanups.pop(top, None)


@contextlib.contextmanager
def staging_folder(beside, prefix=".ruvo2wind.", inside=False):
    """A new hidden folder in the folder of `beside` (made when missing), with
    the umask's mode; with inside=True and `beside` an existing folder, a
    hidden folder inside it (for a caller that moves the staged entries into
    it). Links are resolved first: the staging folder is on the file system
    of what it is renamed into, so a rename never crosses devices. It is
    removed when the block fails or a signal stops the run; when the block
    ends normally it is removed unless the caller renamed it (into place)
    inside the block. A failure to make it names `beside`."""
    real = os.path.realpath(beside)
    parent = real if inside and os.path.isdir(real) else os.path.dirname(real)
    def remove():
        shutil.rmtree(folder, ignore_errors=True)

    with _unstopped():
        try:
            os.makedirs(parent, exist_ok=True)
            folder = tempfile.mkdtemp(dir=parent, prefix=prefix)
            _cleanups[folder] = remove
            os.chmod(folder, folder_mode())
        except OSError as err:
            raise ToolError(beside, None, f"cannot write: {err.strerror or err}") from None
    try:
        yield folder
    finally:
        _cleanups.pop(folder, None)
        remove()


def sync_tree(folder):
    """fsync every file and folder under folder (before renaming it into place)."""
    for root, _, names in os.walk(folder):
        for name in names:
            handle = os.open(os.path.join(root, name), os.O_RDONLY)
            try:
                os.fsync(handle)
            finally:
                os.close(handle)
        _fsync_folder(root)
