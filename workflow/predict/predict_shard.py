#!/usr/bin/env python3
"""Predict one shard: build its database in node-local scratch, predict every
chain with the ensemble, write the records, remove the scratch.

    predict_shard.py --shard SHARD.tsv --program PROGRAM --weights LIST
        --mode N [--filter] --scale SCALE.tsv --records OUT.pred
        --errors OUT.err --timing OUT.tsv [--scratch DIR] [--make-db TOOL]
        [--table NAME=FILE[:COLS] ...] [--inputs TYPE ...] [--outputs TYPE ...]
        [--formats DIR] [--convert TOOL]

The database goes to a new folder under --scratch (default: $TMPDIR, else
/tmp), made by tools/make-db from the shard's chain table and the
per-residue tables (--table, passed on to make-db, which streams each table
and keeps the rows of the shard's ids only), with the input and output type
names of the networks (--inputs, --outputs), and is removed whatever
happens. The program
runs with -prl on the shard's ids, -d on the scratch database, -aw LIST and
-po N (and -nf with --filter); its records go to OUT.pred, its banner and
error lines to OUT.err, through the one job runner (ruvo2wind.jobs): OUT.pred
takes its name only when the program ended with status 0, so a failed or
stopped prediction never leaves a records file; when the program refuses or
fails (a non-zero status), one line names the shard, the job (--job), the
weights list and the program's own last message, and the rows it could not
read (taken as 0) are counted and named. SIGTERM and SIGINT (a time limit,
scancel) end the program or make-db the job started and remove the scratch
database and the partial records. With --formats (records of -po 2), tools/convert
writes the shard's converted formats into DIR: per chain a vertical .ss2 and
a horizontal .horiz file, and predictions.fasta and predictions.tsv of the
shard's chains; DIR takes its name only when whole. OUT.tsv holds the shard's chains and residues,
the seconds of building the database and of predicting (elapsed, and CPU
seconds of the processes), the scratch space
the database took (bytes and files), the largest resident memory of the
database step and of both steps (kB), the seconds of removing the scratch
and of the whole job, and the seconds of converting.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import ruvo2wind.io
from ruvo2wind import jobs, sources
from ruvo2wind.io import ToolError

_TOOLS = os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, os.pardir, "tools")


def shard_size(path):
    """(chains, residues) of a shard's chain table."""
    chains = sources.read_chain_table(path)
    return len(chains), sum(len(chain.sequence) for chain, _ in chains.values())


def folder_size(path):
    """(bytes, files) under a folder."""
    total = files = 0
    for folder, _, names in os.walk(path):
        for name in names:
            total += os.path.getsize(os.path.join(folder, name))
            files += 1
    return total, files


def children_cpu():
    """User and system seconds of the waited-for child processes so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def predict(args, scratch):
    chains, residues = shard_size(args.shard)
    db = os.path.join(scratch, "db")
    prl = os.path.join(scratch, "shard.prl")

    started, cpu = time.monotonic(), children_cpu()
    options = [args.shard, "--scale", args.scale]
    for table in args.table:
        options += ["--table", table]
    if args.inputs:
        options += ["--inputs", *args.inputs]
    if args.outputs:
        options += ["--outputs", *args.outputs]
    built = subprocess.run(
        [sys.executable, args.make_db, *options, "--out", db, "--prl", prl],
        capture_output=True, text=True)
    if built.returncode != 0:
        said = (built.stderr.strip() or built.stdout.strip()).splitlines()
        raise ToolError(args.shard, None, f"building the database failed: "
                        f"{said[-1] if said else f'status {built.returncode}'}")
    db_seconds, db_cpu = time.monotonic() - started, children_cpu() - cpu
    db_rss_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    db_bytes, db_files = folder_size(scratch)

    command = [args.program, "-prl", prl, "-d", db, "-aw", args.weights, "-po", str(args.mode)]
    if args.filter:
        command.append("-nf")
    started, cpu = time.monotonic(), children_cpu()
    problems = jobs.run_program(command, jobs.Origin(args.job or "a local job", args.shard,
                                                     args.weights),
                                records=args.records, errors=args.errors)
    predict_seconds, predict_cpu = time.monotonic() - started, children_cpu() - cpu
    if problems:
        print(f"predict_shard.py: {args.shard}: {jobs.problems_text(problems)}", file=sys.stderr)

    started = time.monotonic()
    if args.formats:
        convert(args, db, prl)
    convert_seconds = time.monotonic() - started

    # ru_maxrss of the children is the largest of those waited for so far.
    rss_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return [("shard", os.path.basename(args.shard).rsplit(".", 1)[0]), ("chains", chains),
            ("residues", residues), ("db_seconds", f"{db_seconds:.3f}"),
            ("predict_seconds", f"{predict_seconds:.3f}"), ("db_cpu_seconds", f"{db_cpu:.3f}"),
            ("predict_cpu_seconds", f"{predict_cpu:.3f}"), ("scratch_bytes", db_bytes),
            ("scratch_files", db_files), ("db_rss_kb", db_rss_kb),
            ("max_rss_kb", rss_kb), ("convert_seconds", f"{convert_seconds:.3f}")]


def convert(args, db, prl):
    """The shard's records in the converted formats, in a folder beside
    --formats that takes its name when tools/convert has written it whole;
    each chain's records checked against its length in the shard's database."""
    with ruvo2wind.io.staging_folder(args.formats, prefix=".formats.") as staging:
        done = subprocess.run([sys.executable, args.convert, args.records, "-o", staging,
                               "--db", db, "--prl", prl],
                              capture_output=True, text=True)
        if done.returncode != 0:
            said = (done.stderr.strip() or done.stdout.strip()).splitlines()
            raise ToolError(args.records, None, "converting the records failed: "
                            f"{said[-1] if said else f'status {done.returncode}'}")
        if os.path.isdir(args.formats):
            shutil.rmtree(args.formats)
        os.replace(staging, args.formats)


def main(argv):
    parser = ruvo2wind.io.Parser(prog="predict_shard.py", description=__doc__.split("\n")[0])
    parser.add_argument("--shard", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--weights", required=True, help="-aw list of weights files")
    parser.add_argument("--mode", type=int, required=True, choices=(0, 1, 2))
    parser.add_argument("--filter", action="store_true", help="apply the filter networks (-nf)")
    parser.add_argument("--scale", required=True)
    parser.add_argument("--records", required=True)
    parser.add_argument("--errors", required=True)
    parser.add_argument("--timing", required=True)
    parser.add_argument("--scratch", default="", help="node-local folder (default: $TMPDIR)")
    parser.add_argument("--make-db", default=os.path.join(_TOOLS, "make-db"))
    parser.add_argument("--table", action="append", default=[], metavar="NAME=FILE[:COLS]",
                        help="per-residue table for make-db; repeatable")
    parser.add_argument("--inputs", nargs="+", metavar="TYPE", help="input types of the networks")
    parser.add_argument("--outputs", nargs="+", metavar="TYPE",
                        help="output types of the networks")
    parser.add_argument("--formats", default="",
                        help="folder for the converted formats of -po 2 records")
    parser.add_argument("--convert", default=os.path.join(_TOOLS, "convert"))
    parser.add_argument("--job", default="", help="the job of the shard, for the messages")
    args = parser.parse_args(argv)
    if args.formats and args.mode != 2:
        parser.error("--formats: the formats are converted from -po 2 records only")

    started = time.monotonic()
    root = args.scratch or tempfile.gettempdir()
    try:
        os.makedirs(root, exist_ok=True)
        scratch = tempfile.mkdtemp(dir=root, prefix="ruvo2wind-shard-")
    except OSError as err:
        raise ToolError(root, None, f"cannot make the scratch folder: {err.strerror}") from None
    # A failure or a signal (ruvo2wind.io.run turns SIGTERM and SIGINT into an
    # exception; subprocess.run then kills the step it waits for) removes the
    # scratch database here and the partial records in predict().
    try:
        fields = predict(args, scratch)
    finally:
        removing = time.monotonic()
        shutil.rmtree(scratch, ignore_errors=True)
        removed = time.monotonic()
    # The whole job's seconds: scratch made, database, prediction, checks, removal.
    fields.append(("cleanup_seconds", f"{removed - removing:.3f}"))
    fields.append(("job_seconds", f"{removed - started:.3f}"))
    ruvo2wind.io.write_text(
        args.timing, "\t".join(k for k, _ in fields) + "\n" +
        "\t".join(str(v) for _, v in fields) + "\n", prefix=".shard.")
    return 0


if __name__ == "__main__":
    sys.exit(ruvo2wind.io.run("predict_shard.py", main))
