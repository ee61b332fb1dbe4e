"""predict (installed as ruvo2wind-predict): from sequences to predictions in
one command.

    ruvo2wind-predict proteins.fasta -o out/

The chains (a FASTA file or a chain table, with the ids make-db takes) are
cut into shards of about --shard-residues residues. Per shard, in the work
folder out/.work: the shard's chain table, the embedding tables of the
networks that read one (once per embedding model), a database made by
make-db, the program's records of every network, then the database and the
embeddings are removed. The records of every shard are joined into
out/<task>.pred (ss.pred, rsa.pred), and convert and draw turn them into the
formats and pictures (out/predictions.tsv, .fasta, .ss2, .horiz, *.svg and
out/report.html), with the ss network's calibration unless --raw.

Networks (--network, repeatable): a shipped one by name (the package's
models/ folder, see models/README.md) or a folder holding a network.json.
Default: ss-esm2-150M and rsa-esm2-150M; --sequence-only: ss-seq alone. Their
weights are unpacked into out/.work/networks and checked against the digests
of network.json.

The prediction workflow (workflow/predict.smk with the key networks) takes
the same path over cluster jobs: its jobs call predict_shard on the shards it
cut with shards_of, and its gathering calls finish.

A rerun with the same chains and networks redoes only the shards without
records (a stop, a failure); the outputs are the same bytes. Every failure is
one line on standard error and a non-zero status; nothing ever holds an
output's name half-written.
"""

import collections
import contextlib
import dataclasses
import gzip
import hashlib
import importlib
import io as textio
import json
import os
import re
import shutil
import sys
import time

from ruvo2wind import io as rio
from ruvo2wind import jobs, locate, records, sources
from ruvo2wind.io import ToolError
from ruvo2wind.program_options import TEXT_CAPACITY

PROG = "predict"
DEFAULT_NETWORKS = ("ss-esm2-150M", "rsa-esm2-150M")
SEQUENCE_ONLY = "ss-seq"
TASKS = {"ss": 2, "rsa": 0}  # task -> the -po its records are written with
SEQUENCE_TYPES = ("aa", "phys")  # input types make-db gives from the sequence
BYTES_PER_INPUT_VALUE = 8.4  # the program's memory per input value of a residue
BYTES_PER_RESIDUE = 180  # and per residue besides: targets, outputs, labels (measured)
MEMORY_BUDGET = 1e9  # bytes of the program's memory per shard
WORK = ".work"  # the work folder inside the output folder
NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.+-]{0,99}")
HEX40 = re.compile(r"[0-9a-f]{40}")
HEX64 = re.compile(r"[0-9a-f]{64}")


# --- Networks ---------------------------------------------------------------------------


@dataclasses.dataclass
class Network:
    name: str  # as network.json names it
    json_path: str  # its network.json
    task: str  # ss or rsa
    mode: int  # -po of its records
    filter: bool  # weights come with a filter network (-nf)
    classes: list  # names of the output columns (ss), else None
    inputs: list  # input type names
    outputs: list  # output type names
    embedding: dict  # {"model", "revision", "type"} or None
    packed: str  # the gzip weights file
    calibration: str  # the calibration file, or None
    digests: dict  # file name (uncompressed) -> SHA-256
    key: str = ""  # names its records: changes when the weights or the mode change
    wei: str = ""  # the unpacked weights file (the filter beside it + ".filter")
    nip: int = 0  # input values per residue (the weights file's header)


def network_path(name, option="--network"):
    """network.json of a network's name: a folder holding one, else a shipped name."""
    given = os.path.join(name, "network.json")
    if os.path.isfile(given):
        return given
    shipped = os.path.join(locate.models_folder(), name, "network.json")
    if os.sep not in name and "/" not in name and os.path.isfile(shipped):
        return shipped
    folder = locate.models_folder()
    names = sorted(n for n in os.listdir(folder)
                   if os.path.isfile(os.path.join(folder, n, "network.json"))) \
        if os.path.isdir(folder) else []
    raise ToolError(None, None, f"{option} {name}: neither a shipped network (shipped: "
                    f"{', '.join(names) or 'none'}) nor a folder holding a network.json")


def _field(data, key, kind, path, allow_none=False):
    value = data.get(key)
    if value is None and allow_none and key in data:
        return None
    if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
        raise ToolError(path, None, f"\"{key}\" is {json.dumps(value)}, not "
                        f"{'a ' + kind.__name__ if not isinstance(kind, tuple) else 'valid'}"
                        f"{' or null' if allow_none else ''}")
    return value


def _file_name(name, key, path):
    if not name or "/" in name or os.sep in name or name.startswith("."):
        raise ToolError(path, None, f"\"{key}\": {name!r} is not a file name beside network.json")
    return os.path.join(os.path.dirname(path), name)


def read_network(path):
    """The Network that network.json at path describes, checked."""
    try:
        data = json.loads(rio.read_text(path, "network description"))
    except ValueError as err:
        raise ToolError(path, getattr(err, "lineno", None), f"not JSON: {err}") from None
    if not isinstance(data, dict):
        raise ToolError(path, None, "not a JSON object")
    name = _field(data, "name", str, path)
    if not NAME.fullmatch(name):
        raise ToolError(path, None, f"\"name\": {name!r} is not a network name (letters, "
                        "digits, _ . + -)")
    task = _field(data, "task", str, path)
    if task not in TASKS:
        raise ToolError(path, None, f"\"task\": {task!r}; known tasks: {', '.join(TASKS)}")
    mode = _field(data, "mode", int, path)
    if mode != TASKS[task]:
        raise ToolError(path, None, f"\"mode\": {mode}; a {task} network predicts with "
                        f"-po {TASKS[task]}")
    inputs = _field(data, "inputs", list, path)
    outputs = _field(data, "outputs", list, path)
    for key, names in (("inputs", inputs), ("outputs", outputs)):
        if not names or not all(isinstance(n, str) for n in names):
            raise ToolError(path, None, f"\"{key}\": give a list of type names")
    if outputs != [task]:
        raise ToolError(path, None, f"\"outputs\": {' '.join(outputs)}; a {task} network "
                        f"predicts the type {task}")
    classes = None
    if task == "ss":
        classes = _field(data, "classes", str, path).replace(",", " ").split()
        if not classes:
            raise ToolError(path, None, "\"classes\": give the names of the output columns")
    embedding = _field(data, "embedding", dict, path, allow_none=True)
    readable = list(SEQUENCE_TYPES)
    if embedding is not None:
        for key in ("model", "type"):
            _field(embedding, key, str, path)
        revision = embedding.get("revision")
        if revision is not None and not (isinstance(revision, str) and HEX40.fullmatch(revision)):
            raise ToolError(path, None, f"\"embedding\": \"revision\" {revision!r} is not a "
                            "40-digit commit")
        readable.append(embedding["type"])
    for type_name in inputs:
        if type_name not in readable:
            raise ToolError(path, None, f"\"inputs\": the type {type_name} is neither "
                            f"{' nor '.join(readable)}: no source for it here")
    packed = _file_name(_field(data, "weights", str, path), "weights", path)
    if not packed.endswith(".gz"):
        raise ToolError(path, None, "\"weights\": the weights file is gzip-compressed (.gz)")
    calibration = _field(data, "calibration", str, path, allow_none=True)
    if calibration is not None:
        calibration = _file_name(calibration, "calibration", path)
    digests = _field(data, "sha256", dict, path)
    network = Network(name, path, task, mode, _field(data, "filter", bool, path), classes,
                      inputs, outputs, embedding, packed, calibration, digests)
    for unpacked in unpacked_names(network):
        digest = digests.get(unpacked)
        if not (isinstance(digest, str) and HEX64.fullmatch(digest)):
            raise ToolError(path, None, f"\"sha256\": no digest (64 hex digits) of {unpacked}")
    identity = " ".join([str(mode), str(network.filter)] +
                        [digests[n] for n in unpacked_names(network)])
    network.key = hashlib.sha256(identity.encode()).hexdigest()[:12]
    return network


def unpacked_names(network):
    """The uncompressed file names of the weights (and of the filter)."""
    weights = os.path.basename(network.packed)[:-len(".gz")]
    return [weights] + ([weights + ".filter"] if network.filter else [])


def _packed_name(unpacked, network):
    """network.wei -> network.wei.gz; network.wei.filter -> network.wei.filter.gz."""
    return os.path.join(os.path.dirname(network.packed), unpacked + ".gz")


def network_files(network):
    """Every file of a network as shipped: network.json, the gzip weights
    (and filter) and the calibration."""
    return ([network.json_path] + [_packed_name(n, network) for n in unpacked_names(network)]
            + ([network.calibration] if network.calibration else []))


def unpack(network, folder):
    """Decompress the weights (and the filter) into folder/<name>/, checked
    against network.json's digests (kept when already there and whole); set
    network.wei and network.nip from the weights file's header."""
    target_folder = os.path.join(folder, network.name)
    for unpacked in unpacked_names(network):
        target = os.path.join(target_folder, unpacked)
        want = network.digests[unpacked]
        if os.path.isfile(target) and rio.file_digest(target, "weights file") == want:
            continue
        packed = _packed_name(unpacked, network)
        rio.check_input_file(packed, "weights file")
        sha = hashlib.sha256()
        with rio.staged_file(target, prefix=".predict.") as item:
            try:
                with gzip.open(packed, "rb") as source:
                    while block := source.read(1 << 20):
                        sha.update(block)
                        item.out.write(block)
            except (EOFError, gzip.BadGzipFile, OSError) as err:
                raise ToolError(packed, None, f"not a whole gzip file ({err})") from None
            if sha.hexdigest() != want:
                raise ToolError(network.json_path, None,
                                f"{os.path.basename(packed)} unpacks to sha256 "
                                f"{sha.hexdigest()[:12]}..., \"sha256\" records {want[:12]}... "
                                f"for {unpacked}: a damaged or replaced weights file")
    network.wei = os.path.join(os.path.abspath(target_folder), unpacked_names(network)[0])
    header = records.read_weights_header(network.wei)
    if header.inputs != network.inputs or header.outputs != network.outputs:
        raise ToolError(network.json_path, None, f"the weights read {' '.join(header.inputs)} -> "
                        f"{' '.join(header.outputs)}, network.json names "
                        f"{' '.join(network.inputs)} -> {' '.join(network.outputs)}")
    if len(network.wei) > TEXT_CAPACITY or '"' in network.wei:
        raise ToolError(network.wei, None, "the program takes weights names of at most "
                        f"{TEXT_CAPACITY} characters without double quotes: choose a shorter "
                        "output folder")
    network.nip = header.sizes["nip"]
    if not network.nip or network.nip < 1:
        raise ToolError(network.wei, 4, "the number of inputs (nip, columns 13-24) is not a "
                        "positive whole number: not a weights file of the program")
    return network


def network_specs(args):
    """The networks the command line names (shipped names or folders)."""
    if args.sequence_only and args.network:
        raise ToolError(None, None, "--sequence-only predicts with the network "
                        f"{SEQUENCE_ONLY} alone: give it without --network")
    return [SEQUENCE_ONLY] if args.sequence_only else (args.network or list(DEFAULT_NETWORKS))


def read_networks(names, option="--network"):
    """The Networks of names (shipped names or folders), read and checked:
    one per task. option names the setting in the messages."""
    networks = [read_network(network_path(name, option)) for name in names]
    seen = {}
    for network in networks:
        for key, value in (("task", network.task), ("name", network.name)):
            if (key, value) in seen:
                raise ToolError(None, None, f"{option}: {seen[(key, value)]} and "
                                f"{network.json_path} are both of the {key} {value}; give one "
                                f"network per {key}")
            seen[(key, value)] = network.json_path
    return networks


def shard_residues_for(networks):
    """Residues per shard whose input values fit the program's memory budget."""
    return residues_per_shard(max(network.nip for network in networks))


def residues_per_shard(nip):
    """Residues whose data set, of nip input values a residue, fits the
    program's memory budget: MEMORY_BUDGET at BYTES_PER_INPUT_VALUE a value
    and BYTES_PER_RESIDUE a residue (the sequence-only network, 28 values:
    1.77 GB for 4.25 M residues, 415 bytes a residue)."""
    return max(1, int(MEMORY_BUDGET / (BYTES_PER_INPUT_VALUE * max(1, nip) + BYTES_PER_RESIDUE)))


# --- Shards -----------------------------------------------------------------------------

SHARD_COLUMNS = ("id", "sequence", "ss3", "rsa")


def shard_row(chain_id, chain):
    """The chain table row of a chain; chains without targets get make-db's
    placeholders (sources.placeholder_targets)."""
    sequence = chain.sequence
    ss3, rsa = (chain.ss3, chain.rsa) if chain.ss3 is not None else \
        sources.placeholder_targets(sequence)
    return f"{chain_id}\t{sequence}\t{ss3}\t{','.join(rsa)}\n"


def shards_of(path, limit):
    """Lists of (id, ChainRow) of the chains of a chain table or FASTA file,
    streamed, in input order: a shard is closed before the chain that would
    take it over `limit` residues (a longer chain is a shard of its own)."""
    what = "chain table or FASTA file"
    shard, residues = [], 0
    for chain_id, chain, _ in sources.chains_of(path, sources.numbered_lines(path, what), what):
        if shard and residues + len(chain.sequence) > limit:
            yield shard
            shard, residues = [], 0
        shard.append((chain_id, chain))
        residues += len(chain.sequence)
    yield shard


@dataclasses.dataclass
class Shard:
    name: str  # shardNNNNNN
    folder: str  # its work folder
    chains: int  # chains
    residues: int  # residues
    first: int  # number of its first chain in the input (from 1)


def shard_text(shard):
    return "\t".join(SHARD_COLUMNS) + "\n" + "".join(shard_row(i, c) for i, c in shard)


def cut_shards(path, limit, work):
    """Write every shard's chain table into work/shards/shardNNNNNN/chains.tsv
    (a folder whose table changed loses its records); return the Shards."""
    folder = os.path.join(work, "shards")
    made, first = [], 1
    for shard in shards_of(path, limit):
        name = f"shard{len(made) + 1:06d}"
        shard_folder = os.path.join(folder, name)
        table = os.path.join(shard_folder, "chains.tsv")
        text = shard_text(shard)
        if not _same_text(table, text):
            shutil.rmtree(shard_folder, ignore_errors=True)
            rio.write_text(table, text, prefix=".predict.")
        made.append(Shard(name, shard_folder, len(shard),
                          sum(len(c.sequence) for _, c in shard), first))
        first += len(shard)
    if os.path.isdir(folder):  # shards of an earlier, longer input
        names = {shard.name for shard in made}
        for name in os.listdir(folder):
            if name not in names:
                shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
    return made


def _same_text(path, text):
    try:
        with open(path, encoding="utf-8") as handle:
            return handle.read() == text
    except (OSError, UnicodeDecodeError):
        return False


def records_path(folder, network):
    """The network's records of the shard whose work folder is folder."""
    return os.path.join(folder, f"{network.name}.{network.key}.pred")


def errors_path(folder, network):
    return os.path.join(folder, f"{network.name}.{network.key}.err")


def shard_of_table(table, folder, first):
    """The Shard of a chain table written by shard_text (the prediction
    workflow's shards), in the new work folder `folder` (named like the
    table), which gets its copy as chains.tsv."""
    rows = sources.read_chain_table(table)
    rio.write_text(os.path.join(folder, "chains.tsv"), rio.read_text(table, "chain table"),
                   prefix=".predict.")
    return Shard(os.path.basename(folder), folder, len(rows),
                 sum(len(row.sequence) for row, _ in rows.values()), first)


# --- One shard --------------------------------------------------------------------------


class Embedders:
    """The embedding models, each loaded once, when a shard first needs it."""

    def __init__(self, threads, device):
        self.threads, self.device, self.loaded = threads, device, {}

    def embed(self, network, chains, table):
        """Write the embedding table of chains [(id, sequence)] that network reads."""
        wanted = network.embedding
        offer = "; predict from the sequence alone with --sequence-only"
        model = wanted["model"]
        if model not in self.loaded:
            try:
                embed = importlib.import_module("ruvo2wind.embed")
            except ImportError:
                raise ToolError(None, None, f"the network {network.name} reads embeddings of "
                                f"{model}, but the embedding tool is not installed (pip install "
                                f"'ruvo2wind[embed]'){offer}") from None
            try:
                loaded = embed.load(model, revision=wanted.get("revision"),
                                    threads=self.threads, device=self.device)
            except ToolError as err:
                raise ToolError(None, None, f"the network {network.name} reads embeddings "
                                f"of {model}: {err}{offer}") from None
            if loaded.name != wanted["type"]:
                raise ToolError(network.json_path, None, f"the model {model} gives the type "
                                f"{loaded.name}, the network reads {wanted['type']}")
            self.loaded[model] = (embed, loaded)
        embed, loaded = self.loaded[model]
        embed.embed_table(chains, table, loaded)


def shard_problems(folders, networks):
    """Counter {file: rows} the program could not read (it took 0 for their
    values), over the shards' work folders and the networks."""
    counts = collections.Counter()
    for folder in folders:
        for network in networks:
            counts.update(jobs.file_problems(errors_path(folder, network)))
    return counts


def make_database(shard, networks, tables, database, prl):
    """make-db of the shard's chain table and embedding tables (its summary
    line is not shown)."""
    inputs = list(dict.fromkeys(t for n in networks for t in n.inputs))
    outputs = list(dict.fromkeys(t for n in networks for t in n.outputs))
    argv = [os.path.join(shard.folder, "chains.tsv"), "--out", database, "--prl", prl,
            "--inputs", *inputs, "--outputs", *outputs]
    for type_name, table in tables.items():
        argv += ["--table", f"{type_name}={table}"]
    from ruvo2wind import make_db
    with contextlib.redirect_stdout(textio.StringIO()):
        make_db.make_database(make_db.parse_args(argv))


def run_network(shard, network, program, database, prl, job_name="", job=None):
    """The program's records of the shard, through the job runner: they take
    their name only when it ended with status 0; a refusal names the shard,
    its chains and the weights file."""
    where = f"network {network.name}, {shard.name} (chains {shard.first}-" \
            f"{shard.first + shard.chains - 1})"
    command = [program, "-prl", prl, "-d", database, "-wf", network.wei,
               "-po", str(network.mode)] + (["-nf"] if network.filter else [])
    origin = jobs.Origin(", ".join(filter(None, [where, job_name])),
                         os.path.join(shard.folder, "chains.tsv"), network.wei)
    jobs.run_program(command, origin, records=records_path(shard.folder, network),
                     errors=errors_path(shard.folder, network), job=job, cwd=shard.folder)


def predict_shard(shard, networks, program, embedders, job_name="", job=None):
    """Records of every network that has none for the shard; the database
    and the embeddings are removed afterwards. job_name and job: the
    workflow's job the shard belongs to (ruvo2wind.jobs.Job)."""
    missing = [n for n in networks if not os.path.isfile(records_path(shard.folder, n))]
    if not missing:
        return False
    database = os.path.join(shard.folder, "db")
    prl = os.path.join(shard.folder, "shard.prl")
    made = []
    try:
        shutil.rmtree(database, ignore_errors=True)
        tables = {}
        embedded = [n for n in missing if n.embedding is not None]
        if embedded:
            table = os.path.join(shard.folder, "chains.tsv")
            chains = [(i, c.sequence) for i, (c, _) in sources.read_chain_table(table).items()]
            for network in embedded:
                type_name = network.embedding["type"]
                if type_name not in tables:
                    tables[type_name] = os.path.join(shard.folder, f"{type_name}.embedding.tsv")
                    made += [tables[type_name], tables[type_name] + ".embed-work"]
                    embedders.embed(network, chains, tables[type_name])
        made += [database, prl]
        make_database(shard, missing, tables, database, prl)
        for network in missing:
            run_network(shard, network, program, database, prl, job_name, job)
    finally:
        for path in made:
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.lexists(path):
                os.unlink(path)
    return True


# --- The whole run ----------------------------------------------------------------------


def _duration(seconds):
    if seconds < 90:
        return f"{seconds:.0f} s"
    if seconds < 5400:
        return f"{seconds / 60:.0f} min"
    return f"{seconds / 3600:.1f} h"


class Progress:
    """The progress line on standard error."""

    def __init__(self, shards):
        self.chains = sum(s.chains for s in shards)
        self.residues = sum(s.residues for s in shards)
        self.done_chains = self.done_residues = self.run_residues = 0
        self.started = time.monotonic()
        self.tty = sys.stderr.isatty()

    def update(self, shard, predicted):
        self.done_chains += shard.chains
        self.done_residues += shard.residues
        if predicted:
            self.run_residues += shard.residues
        elapsed = time.monotonic() - self.started
        rate = self.run_residues / elapsed if elapsed > 0 and self.run_residues else 0
        left = (self.residues - self.done_residues) / rate if rate else 0
        line = (f"{PROG}: {self.done_chains:,}/{self.chains:,} chains, "
                f"{self.done_residues:,}/{self.residues:,} residues")
        if rate:
            line += f", {rate:,.0f} residues/s, {_duration(left)} left"
        if not predicted:
            line += f" ({shard.name} done before)"
        end = "\n" if not self.tty or self.done_residues == self.residues else ""
        print(("\r" if self.tty else "") + line + ("\033[K" if self.tty else ""), end=end,
              file=sys.stderr, flush=True)


FINISHED = "finished.json"  # in the work folder: what the outputs were last made from


def finish_key(networks, folders, out, raw, fasta):
    """What finish() makes the outputs from, as text: every shard's records
    (name, size, time), the networks, raw and the FASTA file; None when an
    output it made is missing (then it must run again)."""
    made = [os.path.join(out, f"{n.task}.pred") for n in networks]
    if any(n.task == "ss" for n in networks):
        made.append(os.path.join(out, "report.html"))
    if not all(os.path.isfile(path) for path in made):
        return None
    shards = []
    for network in networks:
        for folder in folders:
            info = os.stat(records_path(folder, network))
            shards.append([os.path.basename(folder), network.key, info.st_size, info.st_mtime_ns])
    return json.dumps({"records": shards, "raw": raw, "fasta": fasta and os.path.abspath(fasta)},
                      indent=0) + "\n"


def finish(networks, folders, out, raw, fasta=None):
    """Join the records of the shards (their work folders, in input order)
    per network into out/<task>.pred; convert and draw them into out, with
    the ss network's calibration unless raw (and each chain's records checked
    against its sequence in the FASTA file `fasta`, when the input is one)."""
    joined = {}
    for network in networks:
        joined[network.task] = os.path.join(out, f"{network.task}.pred")
        rio.write_joined(joined[network.task], [records_path(f, network) for f in folders],
                         prefix=".predict.")
    ss = next((n for n in networks if n.task == "ss"), None)
    if ss is None:
        return
    options = ["--classes", " ".join(ss.classes)] + (["--fasta", fasta] if fasta else [])
    if ss.calibration and not raw:
        options += ["--calibration", ss.calibration]
    if "rsa" in joined:
        options += ["--regression", f"rsa={joined['rsa']}"]
    with records.open_predictions([joined["ss"]], ss.mode) as stream:
        placeholders = records.same_targets(stream) is not None
    if placeholders:
        options.append("--no-targets")  # chains of unknown structure: nothing to compare
    from ruvo2wind import convert, draw

    def step(tool, argv):
        def call():
            try:
                tool._main(argv)
            except ToolError as err:
                raise ToolError(None, None, f"{tool.PROG}: {err}") from None
        return call

    rio.side_by_side([step(convert, [joined["ss"], "-o", out, *options]),
                      step(draw, [joined["ss"], "-o", out, "--report",
                                  os.path.join(out, "report.html"), *options])])


def fasta_input(path):
    """path when it names a FASTA file (its first line that is not blank
    starts with >), else None (a chain table, or standard input: read once)."""
    if path == rio.STDIN:
        return None
    with rio.open_input(path, "chain table or FASTA file") as source:
        first = next((line for _, line in source if line.strip()), "")
    return path if first.lstrip().startswith(">") else None


def parse_args(argv):
    parser = rio.Parser(prog=PROG, description="Predict secondary structure and solvent "
                        "accessibility of protein chains, from FASTA to formats and pictures.")
    parser.add_argument("input", help="FASTA file or chain table (id, sequence[, ss3, rsa])")
    parser.add_argument("-o", "--out", required=True, metavar="DIR",
                        help="output folder (made when missing; a rerun goes on where the last "
                        "one stopped)")
    parser.add_argument("--network", action="append", metavar="NAME|DIR",
                        help="a shipped network or a folder holding a network.json; "
                        f"repeatable, one per task (default: {' '.join(DEFAULT_NETWORKS)})")
    parser.add_argument("--sequence-only", action="store_true",
                        help=f"predict with the shipped network {SEQUENCE_ONLY} alone (no "
                        "embedding model)")
    parser.add_argument("--raw", action="store_true",
                        help="uncalibrated probabilities (default: the ss network's calibration)")
    parser.add_argument("--shard-residues", type=rio.positive_option, metavar="N",
                        help="residues per shard (default: what fits about 1 GB of the "
                        "program's memory for the widest network)")
    parser.add_argument("--threads", type=rio.positive_option, metavar="N",
                        help="threads of the embedding model (default: its own choice)")
    parser.add_argument("--device", default="cpu", help="device of the embedding model "
                        "(default cpu)")
    try:
        return parser.parse_args(argv)
    except ToolError as err:
        raise ToolError(None, None, str(err).replace("argument ", "option ")) from None


def _main(argv):
    args = parse_args(argv)
    out = args.out
    if os.path.lexists(out) and not os.path.isdir(out):
        raise ToolError(out, None, "exists and is not a folder: give a folder for the outputs")
    if args.input != rio.STDIN:
        rio.check_input_file(args.input, "chain table or FASTA file")
        inside = os.path.dirname(os.path.abspath(args.input))
        if os.path.isdir(out) and os.path.samefile(inside, out):
            raise ToolError(args.input, None, f"lies in the output folder {out}, whose files "
                            "this run replaces: move it or choose another folder")
    started = time.monotonic()
    networks = read_networks(network_specs(args))
    program = locate.program()
    new_out = not os.path.isdir(out)
    work = os.path.join(os.path.abspath(out), WORK)
    try:
        for network in networks:
            unpack(network, os.path.join(work, "networks"))
        limit = args.shard_residues or shard_residues_for(networks)
        shards = cut_shards(args.input, limit, work)
    except BaseException:
        if new_out:  # nothing of this run is worth keeping
            shutil.rmtree(out, ignore_errors=True)
        raise
    embedders = Embedders(args.threads, args.device)
    progress = Progress(shards)
    skipped = 0
    for shard in shards:
        predicted = predict_shard(shard, networks, program, embedders)
        skipped += not predicted
        progress.update(shard, predicted)
    problems = shard_problems([s.folder for s in shards], networks)
    folders, fasta = [s.folder for s in shards], fasta_input(args.input)
    marker = os.path.join(work, FINISHED)
    key = finish_key(networks, folders, out, args.raw, fasta) if skipped == len(shards) else None
    if key is not None and _same_text(marker, key):
        print(f"{PROG}: the outputs in {out} are those of these records: not made again")
    else:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(marker)  # the outputs are about to change
        finish(networks, folders, out, args.raw, fasta)
        rio.write_text(marker, finish_key(networks, folders, out, args.raw, fasta),
                       prefix=".predict.")
    if problems:
        print(f"{PROG}: {jobs.problems_text(problems)}", file=sys.stderr)
    print(f"{PROG}: {progress.chains:,} chains, {progress.residues:,} residues in "
          f"{len(shards)} shard{'s' if len(shards) > 1 else ''} ({skipped} done before) with "
          f"{', '.join(n.name for n in networks)} in {time.monotonic() - started:.1f} s; "
          f"outputs in {out}")
    return 0


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run(PROG, _main, argv)


if __name__ == "__main__":
    sys.exit(main())
