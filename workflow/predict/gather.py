#!/usr/bin/env python3
"""Gather the shards' records into one file and write the run's summary.

    gather.py --index INDEX --out OUT.pred --summary SUMMARY.tsv
              [--formats FORMATS_DIR] PART...
    gather.py --index INDEX --network NAME|DIR ... [--raw] --outputs DIR PART...

INDEX is the index.tsv of shard.py; each PART is the folder of one job of
shards (scripts/shard_job.py): records/<shard>.pred, timing/<shard>.tsv,
converted/<shard>/ and the job's own record job.tsv. The records of every
shard are joined in shard order, which is the order of the chains in the
input, into OUT.pred; every shard of the index must be in exactly one part.
With --formats, the converted formats of every shard are gathered into the
folder FORMATS_DIR, as one tools/convert call over OUT.pred would write it:
predictions.fasta with every chain's record and predictions.tsv with one
header and every residue's row, both joined in shard order, and every chain's
.ss2 and .horiz file (hard links to the shard's files where the file system
allows, else copies). FORMATS_DIR takes its name only when whole.

SUMMARY.tsv holds one quantity per row: chains, residues and shards; the
seconds of cutting, of building the shards' databases, of predicting
(elapsed, and CPU seconds), of removing the scratch, of the shards as a whole
and of this gathering; the residues per second per core of building, of
predicting and end to end inside the jobs (all residues over the elapsed
seconds of every step, each step on one core), and of building and
predicting per CPU second; then the jobs as the cluster saw them: jobs, the
allocated core-seconds (each job's own wall time from its start, Snakemake's
start-up in the job included, times its cores) and the residues per
allocated core-second; the elapsed seconds from the start of the cutting to
the end of the gathering; and the largest scratch space and scratch file
count of a shard, the largest resident memory of a shard's steps and the
largest peak memory of a job, measured by the job itself.

With --network, the parts were predicted with those networks (shard_job.py
--network: a work folder shards/<shard>/ per shard): the records of every
network are joined in shard order and turned into the formats and pictures
by ruvo2wind.predict.finish, the same outputs ruvo2wind-predict writes into
its output folder, with the ss network's calibration unless --raw. The
folder DIR takes its name only when whole.
"""

import os
import shutil
import sys
import time

import ruvo2wind.io
import ruvo2wind.records
from ruvo2wind import jobs, predict
from ruvo2wind.io import ToolError

PROG = "gather.py"


def read_index(path):
    """[(shard, chains, residues)], seconds of the cutting."""
    shards, seconds = [], None
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if fields[0] == "# seconds":
            seconds = float(fields[1])
        elif len(fields) == 3:
            shards.append((fields[0], int(fields[1]), int(fields[2])))
        else:
            raise ToolError(None, None, f"{path} line {number}: not a shard record")
    if not shards or seconds is None:
        raise ToolError(None, None, f"{path}: not a whole shard index")
    return shards, seconds


def read_timing(path):
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    if len(lines) != 2:
        raise ToolError(None, None, f"{path}: not a shard timing record")
    return dict(zip(lines[0].split("\t"), lines[1].split("\t")))


FASTA, TSV = "predictions.fasta", "predictions.tsv"


def gather_formats(shards, where, formats_dir):
    """The shards' converted formats joined into formats_dir; returns the
    number of chains."""
    chains = 0
    with ruvo2wind.io.staging_folder(formats_dir, prefix=".formats.") as staging:
        header, per_chain_files = None, None
        with open(os.path.join(staging, FASTA), "wb") as fasta, \
                open(os.path.join(staging, TSV), "wb") as tsv:
            for name, count, _ in shards:
                folder = os.path.join(where[name], "converted", name)
                ids = []
                with open(os.path.join(folder, FASTA), "rb") as part:
                    for line in part:
                        if line.startswith(b">"):
                            ids.append(line[1:].split()[0].decode("utf-8"))
                        fasta.write(line)
                path = os.path.join(folder, TSV)
                with open(path, "rb") as part:
                    first = part.readline()
                    if header is None:
                        header = first
                        tsv.write(first)
                    elif first != header:
                        raise ToolError(None, None, f"{path} line 1: another header than the "
                                        "first shard's")
                    shutil.copyfileobj(part, tsv)
                if len(ids) != count:
                    raise ToolError(None, None, f"{os.path.join(folder, FASTA)}: {len(ids)} "
                                    f"chains, the index has {count}")
                # Hidden names (Snakemake's time stamp of a folder) are no chain's:
                # ids never start with a dot.
                names = sorted(n for n in os.listdir(folder)
                               if n not in (FASTA, TSV) and not n.startswith("."))
                # convert writes .ss2 and .horiz only for the classes H E C: every
                # shard has them for each of its chains, or none has them.
                if per_chain_files is None:
                    per_chain_files = bool(names)
                per_chain = (sorted(i + ext for i in ids for ext in (".ss2", ".horiz"))
                             if per_chain_files else [])
                if names != per_chain:
                    wrong = sorted(set(names) ^ set(per_chain))[0]
                    what = "missing" if wrong in per_chain else "not a file of a chain of the shard"
                    raise ToolError(None, None, f"{os.path.join(folder, wrong)}: {what}")
                for file_name in per_chain:
                    target = os.path.join(staging, file_name)
                    if os.path.exists(target):
                        raise ToolError(None, None, f"{os.path.join(folder, file_name)}: a "
                                        "chain of another shard has the same file")
                    source = os.path.join(folder, file_name)
                    try:
                        os.link(source, target)
                    except OSError:
                        shutil.copyfile(source, target)
                chains += count
        if os.path.isdir(formats_dir):
            shutil.rmtree(formats_dir)
        os.replace(staging, formats_dir)
    return chains


def per_second(residues, seconds):
    return f"{residues / seconds:.1f}" if seconds > 0 else "inf"


def shard_parts(shards, parts, folder="timing", suffix=".tsv"):
    """{shard: its part folder}, from the entries <shard><suffix> of each
    part's folder; every shard in exactly one part."""
    where = {}
    for part in parts:
        for entry in sorted(os.listdir(os.path.join(part, folder))):
            if entry.startswith(".") or not entry.endswith(suffix):
                continue
            name = entry[:len(entry) - len(suffix)]
            if name in where:
                raise ToolError(None, None, f"{os.path.join(part, folder, entry)}: the shard "
                                f"is also in {where[name]}")
            where[name] = part
    for name, _, _ in shards:
        if name not in where:
            raise ToolError(None, None, f"{name}: no part holds this shard of the index")
    extra = sorted(set(where) - {name for name, _, _ in shards})
    if extra:
        raise ToolError(None, None, f"{os.path.join(where[extra[0]], folder, extra[0])}{suffix}: "
                          "not a shard of the index")
    return where


def gather_networks(index_path, parts, names, outputs, raw):
    """The records of the networks joined and converted into the folder
    outputs (see the module text); returns (chains, residues, shards)."""
    shards, _ = read_index(index_path)
    where = shard_parts(shards, parts, "shards", "")
    networks = predict.read_networks(names)
    folders = [os.path.join(where[name], "shards", name) for name, _, _ in shards]
    with ruvo2wind.io.staging_folder(outputs, prefix=".outputs.") as staging:
        predict.finish(networks, folders, staging, raw)
        if os.path.isdir(outputs):
            shutil.rmtree(outputs)
        os.replace(staging, outputs)
    return sum(c for _, c, _ in shards), sum(r for _, _, r in shards), len(shards)


def gather(index_path, parts, out, summary, formats_dir=None):
    started = time.monotonic()
    shards, shard_seconds = read_index(index_path)
    where = shard_parts(shards, parts)
    timings = []
    for name, chains, residues in shards:
        path = os.path.join(where[name], "timing", name + ".tsv")
        timing = read_timing(path)
        if int(timing["residues"]) != residues or int(timing["chains"]) != chains:
            raise ToolError(None, None, f"{path}: {timing['chains']} chains, {timing['residues']} "
                              f"residues; the index has {chains} and {residues}")
        timings.append(timing)
    job_records = [jobs.read_record(os.path.join(part, "job.tsv")) for part in parts]
    ruvo2wind.io.write_joined(out, [os.path.join(where[name], "records", name + ".pred")
                                         for name, _, _ in shards], prefix=".gather.")
    if formats_dir:
        gather_formats(shards, where, formats_dir)

    def total(key):
        return sum(float(t[key]) for t in timings)

    residues = sum(r for _, _, r in shards)
    db_seconds, predict_seconds, job_seconds = (total("db_seconds"), total("predict_seconds"),
                                                total("job_seconds"))
    allocated = sum(float(j["job_seconds"]) * int(j["cores"]) for j in job_records)
    gather_seconds = time.monotonic() - started
    core_seconds = shard_seconds + job_seconds + gather_seconds
    # The cutting began shard_seconds before its index was written.
    elapsed = time.time() - (os.path.getmtime(index_path) - shard_seconds)
    rows = [
        ("chains", sum(c for _, c, _ in shards)),
        ("residues", residues),
        ("shards", len(shards)),
        ("cut_seconds", f"{shard_seconds:.3f}"),
        ("db_seconds", f"{db_seconds:.3f}"),
        ("predict_seconds", f"{predict_seconds:.3f}"),
        ("db_cpu_seconds", f"{total('db_cpu_seconds'):.3f}"),
        ("predict_cpu_seconds", f"{total('predict_cpu_seconds'):.3f}"),
        ("cleanup_seconds", f"{total('cleanup_seconds'):.3f}"),
        ("convert_seconds", f"{total('convert_seconds'):.3f}"),
        ("shard_job_seconds", f"{job_seconds:.3f}"),
        ("gather_seconds", f"{gather_seconds:.3f}"),
        ("core_seconds", f"{core_seconds:.3f}"),
        ("db_residues_per_second_per_core", per_second(residues, db_seconds)),
        ("predict_residues_per_second_per_core", per_second(residues, predict_seconds)),
        ("db_residues_per_cpu_second", per_second(residues, total("db_cpu_seconds"))),
        ("predict_residues_per_cpu_second", per_second(residues, total("predict_cpu_seconds"))),
        ("residues_per_second_per_core", per_second(residues, core_seconds)),
        ("jobs", len(job_records)),
        ("allocated_core_seconds", f"{allocated:.3f}"),
        ("residues_per_allocated_core_second", per_second(residues, allocated)),
        ("elapsed_seconds", f"{elapsed:.3f}"),
        ("max_scratch_bytes", max(int(t["scratch_bytes"]) for t in timings)),
        ("max_scratch_files", max(int(t["scratch_files"]) for t in timings)),
        ("max_rss_kb", max(int(t["max_rss_kb"]) for t in timings)),
        ("max_job_peak_rss_kb", max(int(j["peak_rss_kb"]) for j in job_records)),
    ]
    ruvo2wind.io.write_text(
        summary, "quantity\tvalue\n" + "".join(f"{k}\t{v}\n" for k, v in rows),
        prefix=".gather.")
    return rows


def main(argv):
    parser = ruvo2wind.io.Parser(prog=PROG, description=__doc__.split("\n")[1])
    parser.add_argument("--index", required=True, help="index.tsv of shard.py")
    parser.add_argument("--out", metavar="OUT.pred")
    parser.add_argument("--summary", metavar="SUMMARY.tsv")
    parser.add_argument("--network", action="append", metavar="NAME|DIR",
                        help="the parts were predicted with these networks")
    parser.add_argument("--raw", action="store_true",
                        help="with --network: without the ss network's calibration")
    parser.add_argument("--outputs", metavar="DIR",
                        help="with --network: the folder of the formats and pictures")
    parser.add_argument("--formats", metavar="FORMATS_DIR",
                        help="gather the shards' converted formats here")
    parser.add_argument("parts", nargs="+", metavar="PART", help="a job's folder of shards")
    args = parser.parse_args(argv)
    if bool(args.network) != bool(args.outputs) or \
            bool(args.network) == bool(args.out and args.summary):
        parser.error("give --out and --summary, or --network and --outputs")
    if args.network:
        chains, residues, shards = gather_networks(args.index, args.parts, args.network,
                                                   args.outputs, args.raw)
        print(f"gather.py: {residues} residues of {chains} chains in {shards} shards; "
              f"outputs in {args.outputs}")
        return 0
    try:
        rows = gather(args.index, args.parts, args.out, args.summary, args.formats)
    except (KeyError, ValueError) as err:  # a field missing or not a number in a shard's files
        raise ToolError(None, None, str(err)) from None
    values = dict(rows)
    print(f"gather.py: {values['residues']} residues of {values['chains']} chains in "
          f"{values['shards']} shards, {values['jobs']} jobs; "
          f"{values['residues_per_second_per_core']} residues per second per core inside the "
          f"jobs, {values['residues_per_allocated_core_second']} per allocated core-second")
    return 0


if __name__ == "__main__":
    sys.exit(ruvo2wind.io.run(PROG, main))
