"""make-db: turn a lab's files about protein chains into a ruvo2wind database.

Sources, combinable in one call (each gives named types, one file per type in
every id directory):

  CHAINS.tsv     this project's chain table (id, sequence, ss3, rsa): the
                 sequences and the types ss and rsa
  --fasta        sequences (id = the header's first word, or the accession of
                 a UniProt header sp|P12345|NAME)
  --dssp         mkdssp 4.x files (classic or mmCIF) or folders of them: ss, rsa,
                 and ss8 when the list names it
  --pssm         psiblast -out_ascii_pssm files or folders: pssm (20 columns)
  --hhm          HH-suite .hhm files or folders: hhm (20 columns, 30 with
                 --hhm-transitions)
  --table        long per-residue tables (id, pos, aa, value columns; TSV or
                 CSV, gzip allowed) as the type NAME; a table whose value
                 columns are NAME.1 ... NAME.n (the embedding tool's) records
                 its type NAME: --table FILE takes it, and --table OTHER=FILE
                 is refused

and from the sequence alone

  aa    21 columns: one-hot of ACDEFGHIKLMNPQRSTVWY and "other" (any other letter)
  phys  7 columns: the scaled_* columns of the scale table (other letters:
        zeros); --scale, else the scale packaged with the tools
        (ruvo2wind/data/phys_scale.tsv, a copy of examples/phys_scale.tsv)

Every type file holds one row per residue: the residue number (from 1), the
amino-acid letter, then the values, separated by blanks. In folders the file
name without its last extension is the id. Every type a source gives is
written; --inputs and --outputs choose which of them the list file names.

The list file (--list, default ruvo.in) holds the database directory in
double quotes, the input types, the output types, then one id per line.
--prl writes a prediction list (ids only) for the program's -prl. A
prediction list alone (--prl without --list) needs no structure: chains
without targets (FASTA, a chain table without ss3 and rsa) get the placeholder
targets coil and 0 at every residue (types ss and rsa), which make-db says in
one line on standard error; a training list still needs real targets.

Every source is checked whole before anything is written: the type files are
made in a hidden folder beside the database and moved into it at the end. A
fault stops with one message naming the file, the line and what was wrong,
and exit status 1. Each input is read once, so a pipe or <(...) serves as any
of them.

An id folder that is written again holds afterwards only the type files of
this call: files of other types from an older build are removed (the program's
own per-id files ruvo.gin, ruvo.gut and ruvo.dgn are kept), and make-db says
which on standard error. An id folder that is a symbolic link is refused, and
no output may name one of the call's inputs. SIGTERM or SIGINT removes the
hidden folder; the database stays as it was.
"""

import functools
import operator
import os
import shutil
import signal
import sys

from ruvo2wind import io as rio
from ruvo2wind import locate, sources
from ruvo2wind.io import ToolError
from ruvo2wind.program_options import TYPE_CAPACITY
from ruvo2wind.sources import Sequence

DATDIR_LIMIT = TYPE_CAPACITY  # characters of the database directory a list file keeps
OLD_OUTPUTS = {"both": ["ss", "rsa"]}  # the names of older calls
KEPT_FILES = {"ruvo.gin", "ruvo.gut", "ruvo.dgn"}  # per-id files of the program, not types
PLACEHOLDER_SOURCE = "the placeholder targets (coil, 0) of chains of unknown structure"


class Plan:
    """What one call reads and writes: the sources given, the types each of
    them gives, the types the list file names."""

    def __init__(self, args):
        self.args = args
        if args.table is None and args.fasta is None and not args.dssp:
            raise ToolError(None, None, "no sequences: give a chain table, --fasta or --dssp")
        self.producers = {}  # type name -> the source that gives it
        # A table without NAME= is opened now for the type name its header
        # records; the others when their type is written (a named table's
        # header is checked then).
        tables, self.heads = [], []
        for text in args.tables:
            name, path, columns = parse_table_option(text)
            head = sources.open_table(path) if name is None else None
            tables.append((table_name(text, name, head) if head else name, path, columns))
            self.heads.append((text, head))
        # phys: from --scale, else from the scale packaged with the tools unless
        # a --table gives the type phys.
        self.scale_path = args.scale
        if self.scale_path is None and "phys" not in [name for name, _, _ in tables]:
            self.scale_path = locate.data_file("phys_scale.tsv")
        outputs = []
        for name in args.outputs:
            outputs += OLD_OUTPUTS.get(name, [name])
        self.inputs, self.outputs = args.inputs, outputs
        named = self.inputs + self.outputs
        for option, names in (("--inputs", self.inputs), ("--outputs", self.outputs)):
            for name in names:
                sources.check_type_name(name, option)
        twice = sorted({name for name in named if named.count(name) > 1})
        if twice:
            raise ToolError(None, None, f"--inputs/--outputs: type {twice[0]} named twice")
        self.give("aa", "the sequences")
        if self.scale_path is not None:
            self.give("phys", f"the scale table {self.scale_path}")
        if args.table is not None:
            self.give("ss", f"the chain table {args.table}")
            self.give("rsa", f"the chain table {args.table}")
        if args.dssp:
            for name in ["ss", "rsa"] + (["ss8"] if "ss8" in named else []):
                self.give(name, "--dssp")
        if args.pssm:
            self.give("pssm", "--pssm")
        if args.hhm:
            self.give("hhm", "--hhm")
        for name, _, _ in tables:
            self.give(name, f"--table {name}")
        self.tables = tables
        # A prediction list alone (--prl without --list): chains of unknown
        # structure get the placeholder targets, as the program reads target
        # files in every prediction run.
        self.placeholders = args.prl is not None and args.list is None
        if self.placeholders and "ss" not in self.producers and "rsa" not in self.producers:
            self.give("ss", PLACEHOLDER_SOURCE)
            self.give("rsa", PLACEHOLDER_SOURCE)
        for option, names in (("--inputs", self.inputs), ("--outputs", self.outputs)):
            for name in names:
                if name not in self.producers:
                    hint = " (give --dssp)" if name == "ss8" else \
                        " (a prediction list --prl alone takes placeholder targets)" \
                        if name in ("ss", "rsa") else ""
                    raise ToolError(None, None, f"{option}: no source gives the type {name}{hint}; "
                                    f"given: {', '.join(self.producers)}")

    def give(self, name, source):
        if name in self.producers:
            raise ToolError(None, None, f"the type {name} comes from both "
                            f"{self.producers[name]} and {source}; give one of them")
        self.producers[name] = source


def parse_table_option(text):
    """NAME=FILE[:COL,COL...] or FILE of --table: (name or None, file, columns or
    None)."""
    if os.path.exists(text) or "=" not in text:
        return None, text, None
    name, equals, rest = text.partition("=")
    if not rest:
        raise ToolError(None, None, f"--table {text}: expected NAME=FILE or NAME=FILE:COL,COL")
    sources.check_type_name(name, f"--table {text}")
    path, columns = rest, None
    if not os.path.exists(rest) and ":" in rest:
        path, _, listed = rest.rpartition(":")
        columns = [column.strip() for column in listed.split(",") if column.strip()]
        if not columns:
            raise ToolError(None, None, f"--table {text}: no column named after the colon")
        if len(set(columns)) != len(columns):
            raise ToolError(None, None, f"--table {text}: a column named twice")
    return name, path, columns


def table_name(text, given, head):
    """The type name of a --table: the one given, else the one the table
    records in its value columns (NAME.1 ... NAME.n); a given name other than
    the recorded one is refused."""
    recorded = sources.recorded_type(head.names)
    if given is None and recorded is None:
        shown = ", ".join(head.names[:4]) + (" ..." if len(head.names) > 4 else "")
        raise ToolError(None, None, f"--table {text}: the value columns ({shown}) do not "
                        "record a type name (NAME.1 ... NAME.n): give NAME=FILE")
    if given is not None and recorded is not None and given != recorded:
        raise ToolError(None, None, f"--table {text}: the table records its type {recorded}, "
                        f"not {given}; a network trained on one model's embeddings must not "
                        f"read another's (give --table {head.path})")
    return given if given is not None else recorded


def collect_files(paths, option):
    """{id: file} of the files and folders given to an option; in a folder every
    visible regular file counts, and the file name without a .gz ending and
    its last extension is the id."""
    found = {}
    for given in paths:
        if os.path.isdir(given):
            try:
                names = sorted(os.listdir(given))
            except OSError as err:
                raise ToolError(given, None, f"cannot list the folder: {err.strerror}") from None
            files = [os.path.join(given, name) for name in names if not name.startswith(".")]
            files = [path for path in files if os.path.isfile(path)]
        elif os.path.exists(given):
            files = [given]  # a file, or a pipe read once
        else:
            raise ToolError(None, None, f"{option} {given}: no such file or folder")
        for path in files:
            chain_id = sources.file_id(path)
            if chain_id in found and found[chain_id] != path:
                raise ToolError(None, None, f"{option}: {found[chain_id]} and {path} are both "
                                f"for id {chain_id}")
            found[chain_id] = path
    return found


def read_sequences(plan):
    """{id: Sequence} of every id the sequence sources name, in their order,
    and the DSSP chains when DSSP files are the only sequence source."""
    args = plan.args
    sequences, chains, dssp = {}, {}, {}
    if args.table is not None:
        chains = sources.read_chain_table(args.table, targets=not plan.placeholders)
        for chain_id, (chain, line) in chains.items():
            sequences[chain_id] = Sequence(chain.sequence, sources.where(args.table, line))
    if args.fasta is not None:
        for chain_id, (letters, line) in sources.read_fasta(args.fasta).items():
            place = sources.where(args.fasta, line)
            known = sequences.get(chain_id)
            if known is None:
                sequences[chain_id] = Sequence(letters, place)
            elif known.letters != letters:
                index = next((i for i, (a, b) in enumerate(zip(known.letters, letters))
                              if a != b), min(len(letters), len(known.letters)))
                raise ToolError(None, None, f"{place}: id {chain_id}: the sequence differs from "
                                f"{known.place} at residue {index + 1} ({len(letters)} and "
                                f"{len(known.letters)} residues)")
    if not sequences:
        for chain_id, path in collect_files(args.dssp, "--dssp").items():
            sources.check_id(chain_id, f"--dssp {path}")
            read = sources.read_dssp(path, args.dssp_chain)
            sequences[chain_id] = Sequence("".join(read.letters), path)
            dssp[chain_id] = read
    return sequences, chains, dssp


def id_entries(ids_arg):
    """[(place, id)] of --ids (a file of ids, one a line, # comments allowed,
    "-" for standard input, or a comma list), in the order given; place names
    the file and line."""
    if ids_arg == rio.STDIN or os.path.exists(ids_arg):  # a file; otherwise a comma list
        name = "standard input" if ids_arg == rio.STDIN else ids_arg
        entries = [(sources.where(name, n), line.strip())
                   for n, line in sources.numbered_lines(ids_arg, "id list")]
        return [(place, text) for place, text in entries if text and not text.startswith("#")]
    return [(f"--ids item {n}", text.strip())
            for n, text in enumerate(ids_arg.split(","), start=1) if text.strip()]


def select_ids(ids_arg, sequences):
    """The ids chosen by --ids (id_entries), in the order given; every id of
    the sequences when ids_arg is None."""
    if ids_arg is None:
        return list(sequences)
    if ids_arg != rio.STDIN and not os.path.exists(ids_arg) and "," not in ids_arg \
            and ids_arg.strip() not in sequences:
        raise ToolError(None, None, f"--ids {rio.shown(ids_arg)}: no such file, and no id of "
                        "that name in the chain table or sequences")
    entries = id_entries(ids_arg)
    if not entries:
        raise ToolError(None, None, f"--ids {ids_arg}: no ids given")
    ids, seen = [], set()
    for place, chain_id in entries:
        if chain_id not in sequences:
            raise ToolError(None, None,
                            f"{place}: id {rio.shown(chain_id)} is not in the chain table or sequences")
        if chain_id in seen:
            raise ToolError(None, None, f"{place}: id {rio.shown(chain_id)} given twice")
        seen.add(chain_id)
        ids.append(chain_id)
    return ids


def datdir_record(out, given):
    """Record 1 of the list file: the database directory in double quotes."""
    text = given if given is not None else os.path.abspath(out)
    if '"' in text or "\n" in text:
        raise ToolError(None, None, f"database directory {rio.shown(text)} holds a double quote or line "
                        "end, which the list file cannot carry")
    if len(text) > DATDIR_LIMIT:
        raise ToolError(None, None, f"database directory {rio.shown(text)} has {len(text)} characters; "
                        f"the program keeps {DATDIR_LIMIT} from a list file: use a shorter --out "
                        "path, or --datdir with a shorter (relative) path")
    return f'"{text}"'


# --- the type files --------------------------------------------------------------

_LABELS = []  # "1 ", "2 ", ...: the residue numbers with their blank


def labels(letters):
    """The two labels of every residue row: its number and its letter."""
    while len(_LABELS) < len(letters):
        _LABELS.append(f"{len(_LABELS) + 1} ")
    return list(map(operator.add, _LABELS[:len(letters)], letters))


def one_hot_rows(columns, others=None):
    """{letter: value row} of a one-hot type; letters not among the columns
    take the row of others."""
    rows = {c: " " + " ".join("1" if c == column else "0" for column in columns) + "\n"
            for c in columns}
    if others is not None:
        for code in range(ord("A"), ord("Z") + 1):
            rows.setdefault(chr(code), rows[others])
    return rows


AA_ROWS = one_hot_rows(sources.AA_COLUMNS, others="X")
SS_ROWS = one_hot_rows(sources.SS_CLASSES)


def made_folders(out):
    """The outermost missing folder above the database (None when its parent
    exists): what the staging folder beside it makes and a failure removes."""
    made = os.path.dirname(os.path.abspath(out))
    if os.path.exists(made):
        return None
    while not os.path.exists(os.path.dirname(made)):
        made = os.path.dirname(made)
    return made


class Writer:
    """Writes the type files of every id into the staging folder beside the
    database (rio.staging_folder, removed on a failure or a signal);
    finish() moves them into place."""

    def __init__(self, out, stage):
        self.out, self.stage = out, stage
        self.labels = {}

    def start(self, chain_id):
        try:
            os.mkdir(os.path.join(self.stage, chain_id))
        except OSError as err:
            raise self.fault(err) from None

    def fault(self, err):
        """A failed write of the staging folder, said of the database."""
        return ToolError(self.out, None, f"cannot write: {err.strerror or err}")

    def write(self, chain_id, letters, name, rows):
        """One type file of an id from its value rows (one per residue)."""
        if chain_id not in self.labels:
            self.labels = {chain_id: labels(letters)}
        text = "".join(map(operator.add, self.labels[chain_id], rows))
        try:
            with open(os.path.join(self.stage, chain_id, name), "wb") as handle:
                handle.write(text.encode("utf-8"))
        except OSError as err:
            raise self.fault(err) from None

    def finish(self, ids):
        """Move the type files into the database; in an id folder written
        before, remove the files of types this call does not write. Returns
        {type name: id folders it was removed from}. SIGTERM and SIGINT wait
        until every id is in place."""
        signals = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
        signal.pthread_sigmask(signal.SIG_BLOCK, signals)
        try:
            return self._move(ids)
        except OSError as err:
            raise self.fault(err) from None
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, signals)

    def _move(self, ids):
        removed = {}
        if not os.path.exists(self.out):  # a link to a folder still to be made stays
            os.rename(self.stage, os.path.realpath(self.out))
            return removed
        for chain_id in ids:
            staged, target = os.path.join(self.stage, chain_id), os.path.join(self.out, chain_id)
            if not os.path.lexists(target):
                os.rename(staged, target)
                continue
            written = set(os.listdir(staged))
            for name in sorted(os.listdir(target)):
                old = os.path.join(target, name)
                if name in written or name in KEPT_FILES or name.startswith(".") or \
                        (os.path.isdir(old) and not os.path.islink(old)):
                    continue
                os.unlink(old)
                removed[name] = removed.get(name, 0) + 1
            for name in written:
                os.replace(os.path.join(staged, name), os.path.join(target, name))
        return removed


def same_file(a, b):
    """True when two paths name one file (or would, once written)."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def check_outputs(plan, outputs, ids, folders):
    """Refuse an output that names an input of the call, or an input that
    lies in an id folder the call writes."""
    args = plan.args
    inputs = [(args.table, "the chain table"), (args.fasta, "the FASTA file"),
              (plan.scale_path, "the scale table")]
    if args.ids is not None and args.ids != rio.STDIN and os.path.exists(args.ids):
        inputs.append((args.ids, "the id list"))
    inputs += [(path, f"the table of --table {name}") for name, path, _ in plan.tables]
    for option, files in folders.items():
        inputs += [(path, f"a file of {option}") for path in files.values()]
    inputs = [(path, what) for path, what in inputs if path is not None]
    for option, output in outputs:
        for path, what in inputs:
            if same_file(output, path):
                raise ToolError(output, None, f"{option} names {what}, an input of this call; "
                                "give another name")
    if len(outputs) == 2 and same_file(outputs[0][1], outputs[1][1]):
        raise ToolError(None, None, f"{outputs[0][1]}: --list and --prl name the same file")
    database = os.path.realpath(args.out)
    chosen = set(ids)
    for path, what in inputs:
        inside = os.path.relpath(os.path.realpath(path), database)
        if not inside.startswith(os.pardir) and inside.split(os.sep)[0] in chosen:
            raise ToolError(path, None, f"{what} lies in the id folder {inside.split(os.sep)[0]} "
                            f"of {args.out}, which this call writes; move it out first")


def prepare(plan, ids, dssp_read):
    """The phys rows per letter (None without phys) and {option: {id: file}} of
    the folder sources, checked to hold a file for every chosen id."""
    args = plan.args
    for chain_id in ids:
        target = os.path.join(args.out, chain_id)
        if os.path.islink(target):
            raise ToolError(target, None, f"the id folder is a symbolic link (to "
                            f"{os.readlink(target)}); make-db writes only inside its database")
        if os.path.lexists(target) and not os.path.isdir(target):
            raise ToolError(target, None, f"exists and is not a directory")
    for (_, path, _), (_, head) in zip(plan.tables, plan.heads):
        if head is None:
            sources.check_readable(path, "table")  # read once, when its type is written
    scale_rows = None
    if plan.scale_path is not None:
        scale = sources.read_scale(plan.scale_path)
        scale_rows = {letter: " " + " ".join(values) + "\n" for letter, values in scale.items()}
        for code in range(ord("A"), ord("Z") + 1):
            scale_rows.setdefault(chr(code), scale_rows["X"])
    folders = {}
    for option, paths in (("--dssp", args.dssp), ("--pssm", args.pssm), ("--hhm", args.hhm)):
        if paths and not (option == "--dssp" and dssp_read):
            files = collect_files(paths, option)
            missing = [chain_id for chain_id in ids if chain_id not in files]
            if missing:
                raise ToolError(None, None, f"{option}: no file for id {missing[0]} in "
                                f"{', '.join(paths)}" +
                                (f" ({len(missing)} ids lack one)" if len(missing) > 1 else ""))
            folders[option] = files
    return scale_rows, folders


def write_types(plan, writer, ids, sequences, chains, dssp_read, scale_rows, folders):
    """Read every source for the chosen ids and write their type files."""
    args = plan.args
    want_ss8 = plan.producers.get("ss8") == "--dssp"
    renamed = []  # mmCIF chains whose author name differs: (id, chain)
    unknown = 0  # chains given the placeholder targets
    table_targets = plan.producers.get("ss") in (PLACEHOLDER_SOURCE,
                                                 f"the chain table {args.table}")
    for chain_id in ids:
        sequence = sequences[chain_id]
        letters = sequence.letters
        writer.start(chain_id)
        write = functools.partial(writer.write, chain_id, letters)
        write("aa", map(AA_ROWS.__getitem__, letters))
        if scale_rows is not None:
            write("phys", map(scale_rows.__getitem__, letters))
        if table_targets:
            chain = chains[chain_id][0] if chain_id in chains else None
            if chain is None and not plan.placeholders:
                raise ToolError(args.table, None, f"no row for id {chain_id} ({sequence.place}), "
                                "which the types ss and rsa need")
            if chain is None or chain.ss3 is None:
                ss3, rsa = sources.placeholder_targets(letters)
                unknown += 1
            else:
                ss3, rsa = chain.ss3, chain.rsa
            write("ss", map(SS_ROWS.__getitem__, ss3))
            write("rsa", map(" {}\n".format, rsa))
        if args.dssp:
            read = dssp_read.get(chain_id)
            if read is None:
                path = folders["--dssp"][chain_id]
                read = sources.read_dssp(path, args.dssp_chain)
                sources.compare_sequence(sequence, chain_id, read.letters, path, read.lines)
            if read.author:
                renamed.append((chain_id, read))
            ss, ss8, rsa = sources.dssp_values(read, letters)
            write("ss", ss)
            write("rsa", rsa)
            if want_ss8:
                write("ss8", ss8)
        for option, name, reader, flag in (
                ("--pssm", "pssm", sources.read_pssm, args.pssm_values == "percent"),
                ("--hhm", "hhm", sources.read_hhm, args.hhm_transitions)):
            if option in folders:
                path = folders[option][chain_id]
                read_letters, lines, rows = reader(path, flag)
                sources.compare_sequence(sequence, chain_id, read_letters, path, lines)
                write(name, rows)
    chosen = set(ids)
    for (name, path, columns), (text, head) in zip(plan.tables, plan.heads):
        if head is None:
            head = sources.open_table(path)
            table_name(text, name, head)
        done = set()
        for block in sources.read_table(head, columns, chosen):
            sources.compare_sequence(sequences[block.chain_id], block.chain_id, block.letters,
                                     path, block.lines)
            writer.write(block.chain_id, sequences[block.chain_id].letters, name, block.rows)
            done.add(block.chain_id)
        missing = [chain_id for chain_id in ids if chain_id not in done]
        if missing:
            raise ToolError(path, None, f"no rows for id {missing[0]}" +
                            (f" ({len(missing)} ids lack rows)" if len(missing) > 1 else ""))
    return renamed, unknown


def make_database(args):
    plan = Plan(args)
    sequences, chains, dssp_read = read_sequences(plan)
    ids = select_ids(args.ids, sequences)
    write_list = args.list is not None or args.prl is None
    list_path = args.list if args.list is not None else "ruvo.in"
    record1 = datdir_record(args.out, args.datdir) if write_list else None

    scale_rows, folders = prepare(plan, ids, dssp_read)
    outputs = ([("--list", list_path)] if write_list else []) + \
        ([("--prl", args.prl)] if args.prl is not None else [])
    if dssp_read:
        folders = dict(folders, **{"--dssp": collect_files(args.dssp, "--dssp")})
    check_outputs(plan, outputs, ids, folders)
    if os.path.exists(args.out) and not os.path.isdir(args.out):
        raise ToolError(args.out, None, "exists and is not a directory")
    made = made_folders(args.out)
    try:
        with rio.staging_folder(args.out, prefix=".make-db.", inside=True) as stage:
            writer = Writer(args.out, stage)
            renamed, unknown = write_types(plan, writer, ids, sequences, chains, dssp_read,
                                           scale_rows, folders)
            removed = writer.finish(ids)
    except BaseException:
        if made is not None and not os.path.exists(args.out):
            shutil.rmtree(made, ignore_errors=True)
        raise
    if unknown:
        have = "chain has no known structure: its" if unknown == 1 else \
            "chains have no known structure: their"
        print(f"make-db: {unknown} {have} ss and rsa targets are placeholders (coil, 0)",
              file=sys.stderr)
    if removed:
        print("make-db: removed the type files of an older build that this call does not "
              "write: " + ", ".join(f"{name} (from {count} id folders)"
                                    for name, count in sorted(removed.items())),
              file=sys.stderr)

    files = []
    if write_list:
        records = [record1, " ".join(plan.inputs), " ".join(plan.outputs)] + ids
        files.append((list_path, "\n".join(records) + "\n"))
    if args.prl is not None:
        files.append((args.prl, "\n".join(ids) + "\n"))
    rio.write_files(files, prefix=".make-db.")
    residues = sum(len(sequences[chain_id].letters) for chain_id in ids)
    wrote = [f"list file {list_path}"] if write_list else []
    if args.prl is not None:
        wrote.append(f"prediction list {args.prl}")
    names = "".join(f"; id {chain_id}: mmCIF chain label_asym_id {read.name} = author chain "
                    f"{read.author}" for chain_id, read in renamed[:3])
    if len(renamed) > 3:
        names += f" (and {len(renamed) - 3} more ids)"
    print(f"make-db: {len(ids)} chains, {residues} residues in {args.out} "
          f"(types {' '.join(plan.producers)}); wrote {' and '.join(wrote)}{names}")


def parse_args(argv):
    parser = rio.Parser(
        prog="make-db",
        description="Turn chain tables, FASTA, DSSP, PSSM, HHM files and per-residue tables "
        "into a ruvo2wind database directory, list file and prediction list.")
    parser.add_argument("table", nargs="?",
                        help="tab-separated chain table (id, sequence, ss3, rsa) with a header "
                        "line; optional when --fasta or --dssp gives the sequences")
    parser.add_argument("--fasta", metavar="FILE", help="sequences (id = the header's first "
                        "word, or the accession of a UniProt header sp|P12345|NAME; letters "
                        "outside the 20 amino acids count as other)")
    parser.add_argument("--dssp", nargs="+", default=[], metavar="PATH",
                        help="mkdssp 4.x files (classic or mmCIF) or folders of them: the types "
                        "ss, rsa and, when the list names it, ss8")
    parser.add_argument("--dssp-chain", metavar="CHAIN",
                        help="chain to take from each DSSP file (default: the file's only chain; "
                        "in mmCIF the label_asym_id)")
    parser.add_argument("--pssm", nargs="+", default=[], metavar="PATH",
                        help="psiblast -out_ascii_pssm files or folders: the type pssm")
    parser.add_argument("--pssm-values", choices=["scores", "percent"], default="scores",
                        help="pssm values: the 20 scores s as 1/(1+e^-s) (default), or the 20 "
                        "weighted observed percentages / 100")
    parser.add_argument("--hhm", nargs="+", default=[], metavar="PATH",
                        help="HH-suite .hhm files or folders: the type hhm")
    parser.add_argument("--hhm-transitions", action="store_true",
                        help="add the 7 transition probabilities and 3 diversities to hhm")
    parser.add_argument("--table", dest="tables", action="append", default=[],
                        metavar="[NAME=]FILE[:COL,COL...]",
                        help="long per-residue table (id, pos, aa, value columns; TSV or CSV, "
                        "gzip allowed) as the type NAME, all value columns or those listed; "
                        "without NAME= the type the table records in its value columns "
                        "NAME.1 ... NAME.n; repeatable")
    parser.add_argument("--inputs", nargs="+", default=["aa", "phys"], metavar="TYPE",
                        help="input types the list file names (default: aa phys)")
    parser.add_argument("--outputs", nargs="+", default=["ss"], metavar="TYPE",
                        help="output types the list file names (default: ss; both = ss rsa)")
    parser.add_argument("--ids", metavar="FILE|A,B,...",
                        help="ids to include: a file with one id a line (# comments allowed), "
                        "or a comma list; default: every id of the sequences, in their order")
    parser.add_argument("--out", default="db", metavar="DIR",
                        help="database directory to write (default: db)")
    parser.add_argument("--list", metavar="FILE",
                        help="list file to write (default: ruvo.in; not written when only "
                        "--prl is given)")
    parser.add_argument("--prl", metavar="FILE",
                        help="also write a prediction list (the ids only) for -prl")
    parser.add_argument("--scale", metavar="FILE",
                        help="physico-chemical scale table for phys (default: the scale "
                        "packaged with the tools, ruvo2wind/data/phys_scale.tsv)")
    parser.add_argument("--datdir", metavar="TEXT",
                        help="database directory as written into the list file (default: the "
                        f"absolute path of --out; at most {DATDIR_LIMIT} characters)")
    return parser.parse_args(argv)


def _main(argv):
    make_database(parse_args(argv))
    return 0


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run("make-db", _main, argv)
