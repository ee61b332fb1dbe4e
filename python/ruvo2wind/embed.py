"""ruvo2wind-embed: per-residue embeddings of a protein language model as a
table that make-db reads (--table).

Input: a FASTA file or a chain table (the chains' ids and sequences; the same
reader and id rules as make-db). Output: one row per residue, tab-separated,

    id  pos  aa  TYPE.1  TYPE.2  ...  TYPE.n

where TYPE is the table's type name: the model's name, its revision (commit)
and any reduction, e.g. esm2_t12_35M_UR50D-6fbf070cff79. make-db --table takes
the type name from these columns, so a network trained on one model's
embeddings refuses the tables of another.

The model is an ESM-2 model given by its hub name (facebook/esm2_t12_35M_UR50D)
or a local folder in the hub's layout. Only its weights (safetensors), its
configuration and its vocabulary are read: never code.

Each chain gets the model's start and end tokens; the table holds the residues'
rows only. Letters outside the model's vocabulary map to its unknown token.
A chain longer than the model's limit (1,022 residues for ESM-2) is embedded in
overlapping windows of that length; each residue takes its row from the window
in which it lies farthest from a window end (ties: the earlier window), so a
residue that one window alone covers has that window's row.

The chains are embedded in batches of similar length. The plan of the batches
is fixed by the whole input, and each finished batch is kept in the work folder
OUTPUT.embed-work; a run that was stopped (a kill, a signal, a full disk) and
is started again with the same input, model and settings does only the
batches not yet done, and gives the same table. The work folder is removed
when the table is written. Values are written with a fixed number of decimals
(--decimals, default 4; rounded half to even from the model's float32 value):
the same input, plan and thread count give a byte-identical table.
"""

import hashlib
import json
import math
import os
import shutil
import sys
import time

from ruvo2wind import io as rio
from ruvo2wind import sources
from ruvo2wind.io import ToolError

PROG = "embed"
DEFAULT_MODEL = "facebook/esm2_t12_35M_UR50D"
MODEL_FILES = ["config.json", "model.safetensors", "tokenizer_config.json",
               "special_tokens_map.json", "vocab.txt"]
WORK_SUFFIX = ".embed-work"
PLAN_VERSION = 1


# --- The input ------------------------------------------------------------------------

def read_chains(path):
    """(id, sequence) of every chain of a FASTA file or a chain table, checked
    as make-db checks them, in input order."""
    with rio.open_input(path, "FASTA file or chain table") as source:
        return [(chain_id, chain.sequence)
                for chain_id, chain, _ in sources.chains_of(path, source, "input")]


def input_digest(chains):
    """A digest of the ids and sequences, in order: the plan's key to the input."""
    sha = hashlib.sha256()
    for chain_id, sequence in chains:
        sha.update(f"{chain_id}\t{sequence}\n".encode())
    return sha.hexdigest()


# --- Windows and the plan ---------------------------------------------------------------

def windows(length, limit, overlap):
    """Start positions (0-based) of the windows that cover a chain of `length`
    residues: one window when it fits, else windows of `limit` residues `limit -
    overlap` apart, the last one ending at the chain's end."""
    if length <= limit:
        return [0]
    step = limit - overlap
    starts = list(range(0, length - limit, step))
    starts.append(length - limit)
    return starts


def owners(length, limit, starts):
    """For each residue, the index of the window its row comes from: the one in
    which it lies farthest from a window end (ties: the earlier window)."""
    chosen = []
    for position in range(length):
        best, depth = 0, -1
        for index, start in enumerate(starts):
            end = min(start + limit, length)
            if start <= position < end:
                inside = min(position - start, end - 1 - position)
                if inside > depth:
                    best, depth = index, inside
        chosen.append(best)
    return chosen


def make_plan(lengths, limit, overlap, batch_tokens):
    """Batches of chain indices, fixed by the lengths of the whole input: chains
    sorted by length (then input order), a batch closed when its padded token
    count (windows x longest window, with the two end tokens) would pass
    batch_tokens. A chain's windows stay in one batch."""
    order = sorted(range(len(lengths)), key=lambda i: (lengths[i], i))
    batches, current, widest, count = [], [], 0, 0
    for index in order:
        pieces = len(windows(lengths[index], limit, overlap))
        width = min(lengths[index], limit) + 2
        if current and max(widest, width) * (count + pieces) > batch_tokens:
            batches.append(current)
            current, widest, count = [], 0, 0
        current.append(index)
        widest, count = max(widest, width), count + pieces
    if current:
        batches.append(current)
    return batches


# --- The model --------------------------------------------------------------------------

def _load_libraries():
    try:
        import torch  # noqa: F401
        import transformers  # noqa: F401
    except ImportError as err:
        raise ToolError(None, None, f"the embedding tool needs PyTorch and transformers "
                        f"({err.name} is missing): pip install 'ruvo2wind[embed]', or predict "
                        "from the sequence alone with the single-sequence network") from None


def _size_text(size):
    return f"{size / 1e6:.0f} MB" if size >= 1e6 else f"{size / 1e3:.0f} kB"


def resolve_model(name, revision=None, say=print):
    """(folder, model id, revision) of a model: a local folder as it is, or a
    hub model at `revision` (default: its main branch) from the local cache,
    downloaded into it when missing (the size and the cache's place said first).
    Only the weights, configuration and vocabulary are fetched."""
    if os.path.isdir(name):
        folder = os.path.abspath(name)
        for needed in ("config.json", "model.safetensors", "vocab.txt"):
            if not os.path.isfile(os.path.join(folder, needed)):
                raise ToolError(folder, None, f"not a model folder: no {needed} (the weights "
                                "must be safetensors)")
        parent = os.path.basename(os.path.dirname(folder))
        if parent == "snapshots":  # a hub cache's folder: its name is the commit
            model_id = os.path.basename(os.path.dirname(os.path.dirname(folder)))
            model_id = model_id.split("--", 1)[-1].replace("--", "/")
            return folder, model_id, os.path.basename(folder)
        digest = rio.file_digest(os.path.join(folder, "model.safetensors"), "model weights")
        return folder, os.path.basename(folder.rstrip("/")), "local-" + digest[:12]
    if name.count("/") != 1 or name.startswith("/") or any(c.isspace() for c in name):
        raise ToolError(None, None, f"--model: '{name}' is neither a folder nor a hub name "
                        "such as facebook/esm2_t12_35M_UR50D")
    from huggingface_hub import HfApi, get_hf_file_metadata, hf_hub_url, snapshot_download
    from huggingface_hub import constants as hub_constants
    from huggingface_hub.utils import (HfHubHTTPError, LocalEntryNotFoundError,
                                       disable_progress_bars)
    try:
        folder = snapshot_download(name, revision=revision, allow_patterns=MODEL_FILES,
                                   local_files_only=True)
        if os.path.isfile(os.path.join(folder, "model.safetensors")):
            return folder, name, os.path.basename(folder)
    except (LocalEntryNotFoundError, FileNotFoundError, OSError, ValueError):
        pass
    try:
        info = HfApi().model_info(name, revision=revision)
        files = [s.rfilename for s in info.siblings if s.rfilename in MODEL_FILES]
        if "model.safetensors" not in files:
            raise ToolError(None, None, f"--model {name}: the hub has no safetensors weights "
                            "for it (only weights in that form are loaded)")
        size = sum(get_hf_file_metadata(hf_hub_url(name, f, revision=info.sha)).size or 0
                   for f in files)
        say(f"downloading {name} at {info.sha[:12]} ({_size_text(size)}) into "
            f"{hub_constants.HF_HUB_CACHE}")
        disable_progress_bars()
        folder = snapshot_download(name, revision=info.sha, allow_patterns=MODEL_FILES)
    except HfHubHTTPError as err:
        status = getattr(err.response, "status_code", None)
        what = {401: "not served (401)", 403: "not served (403)", 404: "not found (404)"}
        raise ToolError(None, None, f"--model {name}: "
                        f"{what.get(status, f'the hub answered {status}')}"
                        f"{'' if revision is None else f' at revision {revision}'}") from None
    except OSError as err:
        raise ToolError(None, None, f"--model {name}: cannot reach the model hub "
                        f"({' '.join(str(err).split())[:160]})") from None
    return folder, name, os.path.basename(folder)


def type_name(model_id, revision):
    """The table's type name: the model's last name part and 12 characters of
    its revision (a commit; local-<12 characters of the weights' digest> for a
    folder outside the hub's cache), in the characters a type name may hold."""
    short = model_id.rstrip("/").split("/")[-1]
    short = "".join(c if c.isalnum() or c in "_.+-" else "_" for c in short).lstrip(".+-")
    mark = revision if revision.startswith("local-") else revision[:12]
    return f"{short[:100]}-{mark}"


class Model:
    """A loaded ESM model: its token ids per letter, its limit and its forward pass."""

    def __init__(self, folder, threads, device):
        import torch
        from transformers import AutoConfig, AutoModel, AutoTokenizer
        self.torch = torch
        torch.set_num_threads(threads)
        config = AutoConfig.from_pretrained(folder, trust_remote_code=False)
        if config.model_type != "esm":
            raise ToolError(folder, None, f"the model is of type '{config.model_type}'; the "
                            "embedding tool reads ESM models")
        tokenizer = AutoTokenizer.from_pretrained(folder, trust_remote_code=False)
        vocab = tokenizer.get_vocab()
        self.unknown = tokenizer.unk_token_id
        self.ids = {letter: vocab.get(letter, self.unknown)
                    for letter in "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}
        self.start, self.end, self.pad = (tokenizer.cls_token_id, tokenizer.eos_token_id,
                                          tokenizer.pad_token_id)
        self.limit = config.max_position_embeddings - 4
        self.width = config.hidden_size
        try:
            self.device = torch.device(device)
            self.net = AutoModel.from_pretrained(folder, use_safetensors=True,
                                                 trust_remote_code=False,
                                                 add_pooling_layer=False).to(self.device)
        except (RuntimeError, ValueError) as err:
            raise ToolError(folder, None, f"cannot load the model on --device {device}: "
                            f"{' '.join(str(err).split())[:160]}") from None
        self.net.eval()

    def embed(self, pieces):
        """The last layer's rows (float32 arrays, residues x width) of each piece
        of letters, run as one padded batch."""
        torch = self.torch
        longest = max(len(p) for p in pieces) + 2
        tokens = torch.full((len(pieces), longest), self.pad, dtype=torch.long)
        mask = torch.zeros((len(pieces), longest), dtype=torch.long)
        for row, letters in enumerate(pieces):
            ids = [self.start] + [self.ids.get(c, self.unknown) for c in letters] + [self.end]
            tokens[row, :len(ids)] = torch.tensor(ids)
            mask[row, :len(ids)] = 1
        with torch.inference_mode():
            out = self.net(input_ids=tokens.to(self.device),
                           attention_mask=mask.to(self.device)).last_hidden_state
        out = out.float().cpu().numpy()
        return [out[row, 1:len(letters) + 1] for row, letters in enumerate(pieces)]


# --- Rows -------------------------------------------------------------------------------

def chain_rows(sequence, limit, overlap, rows_of):
    """The rows (residues x width) of one chain from the rows of its windows."""
    starts = windows(len(sequence), limit, overlap)
    if len(starts) == 1:
        return rows_of[0]
    import numpy
    out = numpy.empty((len(sequence), rows_of[0].shape[1]), dtype=numpy.float32)
    for position, window in enumerate(owners(len(sequence), limit, starts)):
        out[position] = rows_of[window][position - starts[window]]
    return out


def format_rows(chain_id, sequence, values, decimals):
    """The table's text of one chain."""
    fmt = "\t".join([f"%.{decimals}f"] * values.shape[1])
    lines = []
    for position, (letter, row) in enumerate(zip(sequence, values.astype("float64").tolist()),
                                             start=1):
        lines.append(f"{chain_id}\t{position}\t{letter}\t{fmt % tuple(row)}\n")
    return "".join(lines)


def header(name, width):
    return "id\tpos\taa\t" + "\t".join(f"{name}.{k}" for k in range(1, width + 1)) + "\n"


# --- The work folder --------------------------------------------------------------------

def open_work(folder, plan):
    """The work folder of this plan: made when missing; an existing one must
    hold the same plan (else ToolError). Returns the set of finished batches."""
    plan_path = os.path.join(folder, "plan.json")
    text = json.dumps(plan, sort_keys=True) + "\n"
    if os.path.isdir(folder):
        try:
            with open(plan_path, encoding="utf-8") as handle:
                old = handle.read()
        except OSError:
            old = None
        if old != text:
            raise ToolError(folder, None, "holds the work of another run (other input, model "
                            "or settings); remove it to start again")
    else:
        if os.path.lexists(folder):
            raise ToolError(folder, None, "is in the way of the work folder: not a folder")
        rio.write_text(plan_path, text)
    done = set()
    for name in os.listdir(folder):
        if name.startswith("batch") and name.endswith(".json"):
            with open(os.path.join(folder, name), encoding="utf-8") as handle:
                index = json.load(handle)
            data = os.path.join(folder, name[:-5] + ".tsv")
            if os.path.isfile(data) and os.path.getsize(data) == index["bytes"]:
                done.add(index["batch"])
    return done


def batch_names(folder, number):
    stem = os.path.join(folder, f"batch{number:06d}")
    return stem + ".tsv", stem + ".json"


def run_batch(model, chains, batch, number, folder, limit, overlap, decimals):
    """Embed one batch and keep its rows and their index in the work folder."""
    pieces, owner = [], []
    for index in batch:
        sequence = chains[index][1]
        for start in windows(len(sequence), limit, overlap):
            pieces.append(sequence[start:start + limit])
            owner.append(index)
    rows = model.embed(pieces)
    texts, spans, offset = [], {}, 0
    for index in batch:
        chain_id, sequence = chains[index]
        mine = [r for r, o in zip(rows, owner) if o == index]
        values = chain_rows(sequence, limit, overlap, mine)
        text = format_rows(chain_id, sequence, values, decimals).encode()
        texts.append(text)
        spans[str(index)] = [offset, len(text)]
        offset += len(text)
    data, index_path = batch_names(folder, number)
    rio.write_files([(data, b"".join(texts)),
                     (index_path, json.dumps({"batch": number, "bytes": offset,
                                              "chains": spans}) + "\n")])


def joined_chunks(folder, plan_batches, name, width, count):
    """The table's bytes in input order, read back from the batches' files."""
    yield header(name, width).encode()
    where = [None] * count
    for number, _ in enumerate(plan_batches):
        data, index_path = batch_names(folder, number)
        with open(index_path, encoding="utf-8") as handle:
            for chain, (offset, size) in json.load(handle)["chains"].items():
                where[int(chain)] = (data, offset, size)
    handles = {}
    try:
        for data, offset, size in where:
            handle = handles.get(data)
            if handle is None:
                handle = handles[data] = open(data, "rb")
            handle.seek(offset)
            yield handle.read(size)
            if len(handles) > 64:
                for other in handles.values():
                    other.close()
                handles.clear()
    finally:
        for handle in handles.values():
            handle.close()


# --- Progress ---------------------------------------------------------------------------

class Progress:
    """A line on standard error: chains and residues done, residues per second,
    the time left; in place on a terminal, every 30 s otherwise."""

    def __init__(self, total_chains, total_residues, done_chains, done_residues):
        self.total_chains, self.total_residues = total_chains, total_residues
        self.chains, self.residues = done_chains, done_residues
        self.start, self.start_residues = time.monotonic(), done_residues
        self.last, self.shown = 0.0, None
        self.tty = sys.stderr.isatty()

    def add(self, chains, residues, final=False):
        self.chains += chains
        self.residues += residues
        now = time.monotonic()
        if not final and not self.tty and now - self.last < 30:
            return
        if final and self.shown == self.residues:
            return
        self.last, self.shown = now, self.residues
        elapsed = max(now - self.start, 1e-9)
        rate = (self.residues - self.start_residues) / elapsed
        left = (self.total_residues - self.residues) / rate if rate > 0 else math.inf
        left_text = "?" if math.isinf(left) else _duration(left)
        line = (f"embed: {self.chains:,}/{self.total_chains:,} chains, "
                f"{self.residues:,}/{self.total_residues:,} residues, {rate:,.0f} residues/s, "
                f"{left_text} left")
        if self.tty:
            sys.stderr.write("\r" + line + ("\n" if final else ""))
        else:
            sys.stderr.write(line + "\n")
        sys.stderr.flush()


def _duration(seconds):
    seconds = int(round(seconds))
    if seconds >= 3600:
        return f"{seconds // 3600} h {seconds % 3600 // 60:02d} min"
    if seconds >= 60:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds} s"


# --- The whole run ----------------------------------------------------------------------

def default_threads():
    return max(1, rio.cores())


class Loaded:
    """A model ready to embed: the model, its id and revision, the table's type
    name and the settings that fix the rows."""

    def __init__(self, model, model_id, revision, threads, device):
        self.model, self.model_id, self.revision = model, model_id, revision
        self.threads, self.device = threads, device
        self.name = type_name(model_id, revision)


def load(model_name=DEFAULT_MODEL, revision=None, threads=None, device="cpu", say=None):
    """Load a model by hub name (at `revision`) or from a local folder."""
    say = say or _say
    _load_libraries()
    folder, model_id, model_revision = resolve_model(model_name, revision, say)
    if revision is not None and len(revision) == 40 and model_revision != revision:
        raise ToolError(None, None, f"--model {model_name}: revision {revision} asked, "
                        f"{model_revision} found")
    threads = threads or default_threads()
    return Loaded(Model(folder, threads, device), model_id, model_revision, threads, device)


def _say(text):
    print(f"embed: {text}", file=sys.stderr, flush=True)


def embed_table(chains, output, loaded, batch_tokens=4096, overlap=256, decimals=4,
                limit=None, part=(0, 1), say=None, progress=True):
    """Embed chains [(id, sequence)] into the table `output`; returns the type
    name, or None when other parts (part = (k, n): the batches whose number is k
    modulo n) still have batches to do."""
    say = say or _say
    rio.refuse_inputs(output)
    model = loaded.model
    limit = limit or model.limit
    if not 0 <= overlap < limit // 2:
        raise ToolError(None, None, f"--overlap: {overlap} must be at least 0 and less than "
                        f"half the window ({limit} residues)")
    lengths = [len(sequence) for _, sequence in chains]
    batches = make_plan(lengths, limit, overlap, batch_tokens)
    plan = {"version": PLAN_VERSION, "input": input_digest(chains), "model": loaded.model_id,
            "revision": loaded.revision, "threads": loaded.threads, "device": loaded.device,
            "batch_tokens": batch_tokens, "limit": limit, "overlap": overlap,
            "decimals": decimals, "batches": len(batches)}
    work = output + WORK_SUFFIX
    done = open_work(work, plan)
    if done:
        say(f"{len(done)} of {len(batches)} batches already done in {work}")
    done_chains = sum(len(batches[b]) for b in done)
    done_residues = sum(lengths[i] for b in done for i in batches[b])
    meter = Progress(len(chains), sum(lengths), done_chains, done_residues) if progress \
        else None
    mine, parts = part
    for number, batch in enumerate(batches):
        if number in done or number % parts != mine:
            continue
        run_batch(model, chains, batch, number, work, limit, overlap, decimals)
        if meter:
            meter.add(len(batch), sum(lengths[i] for i in batch))
    if meter:
        meter.add(0, 0, final=True)
    left = len(batches) - len(open_work(work, plan))
    if left:
        say(f"part {mine + 1} of {parts} done; {left} batches are left to other parts, and "
            "the part that ends last writes the table")
        return None
    rio.write_stream(output, joined_chunks(work, batches, loaded.name, model.width,
                                           len(chains)),
                     compress=output.endswith(".gz"))
    shutil.rmtree(work, ignore_errors=True)
    return loaded.name


def _main(argv):
    parser = rio.Parser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help="FASTA file or chain table ('-': standard input)")
    parser.add_argument("-o", "--output", required=True,
                        help="the table to write (.gz: gzip-compressed)")
    parser.add_argument("--model", default=DEFAULT_MODEL,
                        help=f"hub name or local folder of an ESM-2 model (default "
                        f"{DEFAULT_MODEL})")
    parser.add_argument("--revision", help="the model's revision on the hub: a commit, "
                        "branch or tag (default: main)")
    parser.add_argument("--threads", type=rio.positive_option, help="processor threads (default: the "
                        "processors this process may use)")
    parser.add_argument("--device", default="cpu", help="cpu (default), cuda, cuda:1, mps ...")
    parser.add_argument("--batch-tokens", type=rio.positive_option, default=4096,
                        help="padded tokens of one batch (default 4096)")
    parser.add_argument("--overlap", type=rio.count_option, default=256,
                        help="residues two windows of a long chain share (default 256)")
    parser.add_argument("--max-residues", type=rio.positive_option,
                        help="residues of one window (default: the model's limit)")
    parser.add_argument("--decimals", type=rio.count_option, default=4, help="decimals of a value "
                        "(default 4)")
    parser.add_argument("--part", metavar="K/N", help="do only the batches of part K of N "
                        "(several processes or cluster jobs sharing one work folder)")
    args = parser.parse_args(argv)
    part = (0, 1)
    if args.part is not None:
        k, _, n = args.part.partition("/")
        if not (k.isdigit() and n.isdigit() and 1 <= int(k) <= int(n)):
            raise ToolError(None, None, f"--part: '{args.part}' is not K/N with 1 <= K <= N")
        part = (int(k) - 1, int(n))
    for option, value, low in (("--threads", args.threads, 1),
                               ("--batch-tokens", args.batch_tokens, 1),
                               ("--max-residues", args.max_residues, 8),
                               ("--decimals", args.decimals, 1)):
        if value is not None and value < low:
            raise ToolError(None, None, f"{option}: {value} is less than {low}")
    if args.decimals > 8:
        raise ToolError(None, None, f"--decimals: {args.decimals} is more than 8")
    chains = read_chains(args.input)
    loaded = load(args.model, args.revision, args.threads, args.device)
    name = embed_table(chains, args.output, loaded, args.batch_tokens, args.overlap,
                       args.decimals, args.max_residues, part)
    if name is not None:
        print(f"{PROG}: {len(chains)} chains into {args.output}, type {name}",
              file=sys.stderr)
    return 0


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run(PROG, _main, argv)
