#!/usr/bin/env python3
"""Cut the chains to predict into shards of about a given number of residues.

    shard.py INPUT SHARD_RESIDUES OUTDIR

INPUT is a chain table (tab-separated, header naming at least id and
sequence; ss3 and rsa are kept when present) or a FASTA file (first
character '>'; ids by sources.fasta_id: the header's first word, or a
UniProt accession), read with the readers of tools/make-db, so that both
accept the same files: FASTA letters
outside the 20 amino acids (U, O, B, Z, J, X), lower case and a final '*'
included. It is read once, so a pipe serves. Chains go into the shards in
input order; a shard is closed before the chain that would take it over
SHARD_RESIDUES residues, so every shard but one holding a single long chain
has at most SHARD_RESIDUES residues. Each shard is a chain table
OUTDIR/shardNNNNNN.tsv with the columns id, sequence, ss3, rsa, as
tools/make-db reads it. Chains of unknown structure (FASTA, or a table
without ss3 and rsa) get the placeholder targets of make-db's prediction
sets (sources.placeholder_targets: coil and 0 at every residue): the program
reads target files in every prediction run, and the target columns of their
records carry no information.

OUTDIR/index.tsv lists every shard with its chains and residues, and ends
with the seconds this step took. Ids must be unique over the whole input.
A fault in the input stops with one line naming the input file and the line,
exit status 1, and nothing written: the shards take the name OUTDIR only when
all of them are whole; SIGTERM and SIGINT remove them.
"""

import argparse
import os
import sys
import time

import ruvo2wind.io
from ruvo2wind import predict
from ruvo2wind.io import ToolError

def cut(path, limit, outdir):
    """Write the shards and the index; return (shards, chains, residues)."""
    started = time.monotonic()
    index = []
    for shard in predict.shards_of(path, limit):
        name = f"shard{len(index) + 1:06d}"
        text = predict.shard_text(shard)
        ruvo2wind.io.write_text(os.path.join(outdir, name + ".tsv"), text, prefix=".shard.")
        index.append((name, len(shard), sum(len(chain.sequence) for _, chain in shard)))
    lines = ["shard\tchains\tresidues"] + [f"{n}\t{c}\t{r}" for n, c, r in index]
    lines.append(f"# seconds\t{time.monotonic() - started:.3f}")
    ruvo2wind.io.write_text(os.path.join(outdir, "index.tsv"), "\n".join(lines) + "\n",
                                 prefix=".shard.")
    return len(index), sum(c for _, c, _ in index), sum(r for _, _, r in index)


def residue_count(text):
    """SHARD_RESIDUES: a positive whole number."""
    if not text.isascii() or not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a positive number of residues")
    return int(text)


def main(argv):
    parser = ruvo2wind.io.Parser(prog="shard.py", description=__doc__.split("\n")[0])
    parser.add_argument("input", help="chain table or FASTA file")
    parser.add_argument("residues", type=residue_count, metavar="SHARD_RESIDUES",
                        help="residues per shard")
    parser.add_argument("outdir", help="folder of the shards (new, or empty)")
    args = parser.parse_args(argv)
    outdir = args.outdir
    if os.path.exists(outdir) and (not os.path.isdir(outdir) or os.listdir(outdir)):
        raise ToolError(outdir, None, "exists and is not an empty folder")
    # The shards are written into a folder beside OUTDIR that takes its name
    # only when every shard is whole.
    with ruvo2wind.io.staging_folder(outdir, prefix=".shards.") as staging:
        shards, chains, residues = cut(args.input, args.residues, staging)
        if os.path.isdir(outdir):
            os.rmdir(outdir)
        os.replace(staging, outdir)
    print(f"shard.py: {chains} chains, {residues} residues in {shards} shards")
    return 0


if __name__ == "__main__":
    sys.exit(ruvo2wind.io.run("shard.py", main))
