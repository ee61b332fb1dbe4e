#!/usr/bin/env python3
"""Cut the chains to predict into shards of about a given number of residues.

    shard.py INPUT SHARD_RESIDUES OUTDIR

INPUT is a chain table (tab-separated, header naming at least id and
sequence; ss3 and rsa are kept when present) or a FASTA file (first
character '>'; the id is the first word of the header line). Chains go into
the shards in input order; a shard is closed before the chain that would
take it over SHARD_RESIDUES residues, so every shard but one holding a single
long chain has at most SHARD_RESIDUES residues. Each shard is a chain table
OUTDIR/shardNNNNNN.tsv with the columns id, sequence, ss3, rsa, as
tools/make-db reads it. Chains of unknown structure (FASTA, or a table
without ss3 and rsa) get placeholder targets, coil and 0 at every residue:
the program reads target files in every prediction run, and the target
columns of their records carry no information.

OUTDIR/index.tsv lists every shard with its chains and residues, and ends
with the seconds this step took. Ids must be unique over the whole input.
A fault in the input stops with one line naming the file and the line, exit
status 1, and nothing written: the shards take the
name OUTDIR only when all of them are whole.
"""

import os
import shutil
import sys
import tempfile
import time

_TOOLS = os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, os.pardir, "tools")
sys.path[:0] = [_TOOLS]
import ruvo2wind_records  # noqa: E402

SHARD_COLUMNS = ["id", "sequence", "ss3", "rsa"]


class InputError(Exception):
    """A fault in the input; the message names the file and the line."""


def read_fasta(path, handle):
    """(line number, id, sequence, ss3, rsa) of every FASTA record."""
    chain_id, sequence, start = None, [], 0
    for number, line in enumerate(handle, start=1):
        line = line.strip()
        if line.startswith(">"):
            if chain_id is not None:
                yield start, chain_id, "".join(sequence), None, None
            words = line[1:].split()
            if not words:
                raise InputError(f"{path} line {number}: FASTA header without an id")
            chain_id, sequence, start = words[0], [], number
        elif line:  # the file starts with a header, so chain_id is set
            sequence.append(line.upper())
    if chain_id is not None:
        yield start, chain_id, "".join(sequence), None, None


def read_table(path, handle):
    """(line number, id, sequence, ss3, rsa) of every row of a chain table."""
    header = handle.readline().rstrip("\n").split("\t")
    for name in ("id", "sequence"):
        if name not in header:
            raise InputError(f"{path} line 1: the header lacks the column {name} (a chain "
                             "table names id and sequence; a FASTA file starts with '>')")
    known = "ss3" in header and "rsa" in header
    for number, line in enumerate(handle, start=2):
        line = line.rstrip("\n")
        if not line.strip():
            continue
        fields = line.split("\t")
        if len(fields) != len(header):
            raise InputError(f"{path} line {number}: {len(fields)} fields, the header has "
                             f"{len(header)}")
        row = dict(zip(header, fields))
        yield (number, row["id"], row["sequence"], row["ss3"] if known else None,
               row["rsa"] if known else None)


def read_chains(path, handle):
    first = handle.read(1)
    handle.seek(0)
    if first == ">":
        return read_fasta(path, handle)
    return read_table(path, handle)


def cut(path, limit, outdir):
    """Write the shards and the index; return (shards, chains, residues)."""
    started = time.monotonic()
    seen = set()
    index = []
    rows, residues = [], 0

    def close_shard():
        name = f"shard{len(index) + 1:06d}"
        text = "\t".join(SHARD_COLUMNS) + "\n" + "".join(rows)
        ruvo2wind_records.write_text(os.path.join(outdir, name + ".tsv"), text, prefix=".shard.")
        index.append((name, len(rows), residues))

    try:
        handle = open(path, encoding="utf-8")
    except OSError as err:
        raise InputError(f"{path}: cannot read the chains: {err.strerror}") from None
    with handle:
        try:
            for number, chain_id, sequence, ss3, rsa in read_chains(path, handle):
                if not chain_id:
                    raise InputError(f"{path} line {number}: empty id")
                if chain_id in seen:
                    raise InputError(f"{path} line {number}: id '{chain_id}' given twice")
                seen.add(chain_id)
                if not sequence:
                    raise InputError(f"{path} line {number} (id {chain_id}): empty sequence")
                if ss3 is None:
                    ss3 = "C" * len(sequence)
                    rsa = ",".join(["0"] * len(sequence))
                if rows and residues + len(sequence) > limit:
                    close_shard()
                    rows, residues = [], 0
                rows.append(f"{chain_id}\t{sequence}\t{ss3}\t{rsa}\n")
                residues += len(sequence)
        except UnicodeDecodeError:
            raise InputError(f"{path}: not a UTF-8 text file") from None
    if not rows:
        raise InputError(f"{path}: no chains")
    close_shard()
    lines = ["shard\tchains\tresidues"] + [f"{n}\t{c}\t{r}" for n, c, r in index]
    lines.append(f"# seconds\t{time.monotonic() - started:.3f}")
    ruvo2wind_records.write_text(os.path.join(outdir, "index.tsv"), "\n".join(lines) + "\n",
                                 prefix=".shard.")
    return len(index), len(seen), sum(r for _, _, r in index)


def main(argv):
    if len(argv) != 4:
        print("usage: shard.py INPUT SHARD_RESIDUES OUTDIR", file=sys.stderr)
        return 2
    path, limit_text, outdir = argv[1:]
    try:
        limit = int(limit_text)
    except ValueError:
        limit = 0
    if limit < 1:
        print(f"shard.py: shard size '{limit_text}' is not a positive number of residues",
              file=sys.stderr)
        return 2
    if os.path.exists(outdir) and (not os.path.isdir(outdir) or os.listdir(outdir)):
        print(f"shard.py: {outdir} exists and is not an empty folder", file=sys.stderr)
        return 1
    # The shards are written into a folder beside OUTDIR that takes its name
    # only when every shard is whole.
    parent = os.path.dirname(os.path.abspath(outdir))
    os.makedirs(parent, exist_ok=True)
    staging = tempfile.mkdtemp(dir=parent, prefix=".shards.")
    try:
        shards, chains, residues = cut(path, limit, staging)
        if os.path.isdir(outdir):
            os.rmdir(outdir)
        os.replace(staging, outdir)
    except InputError as err:
        print(f"shard.py: {err}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    print(f"shard.py: {chains} chains, {residues} residues in {shards} shards")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
