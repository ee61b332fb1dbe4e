#!/usr/bin/env python3
"""Throughput of one prediction shard, per core: database building and
prediction measured apart, on a synthetic shard of a given number of
residues made from real chains.

    bench.py --residues N --weights 'GLOB' [--chains TABLE] [--program P]
             [--scale SCALE] [--table NAME=FILE ...] [--scratch DIR] [--repeat R]

The shard cycles through the chains of TABLE (default: examples/chains.tsv),
giving each copy a new id, until it holds N residues (the last chain is cut
to fit); the rows of the per-residue tables (--table; default the example's
profile table) are copied the same way (both read with the package's readers).
It is predicted R times (default 1) by predict_shard.py with the ensemble GLOB (-aw, -nf when every weights file has its filter), exactly as
the workflow's shard jobs do; each time one line gives the residues, the
elapsed and CPU seconds of building and of predicting with the residues per
CPU second, the scratch space and the largest resident memory. On a machine
shared with other work the CPU seconds are the measure of a core's
throughput; the elapsed seconds are what the job waited.
"""

import glob
import os
import subprocess
import sys
import tempfile

import ruvo2wind.io
import ruvo2wind.records
from ruvo2wind import jobs, sources

PROG = "bench.py"

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def synthetic_long_table(source, shard_rows, path):
    """The rows of a long per-residue table (id, pos, ...) for the synthetic
    shard's chains: copy c of chain X is X_c<c>, cut to its length."""
    with ruvo2wind.io.open_input(source, "per-residue table") as handle:
        lines = iter(handle)
        header = next(lines, (0, ""))[1] + "\n"
        separator = "\t" if "\t" in header else ","
        rows = {}
        for _, line in lines:
            chain_id, rest = line.split(separator, 1)
            rows.setdefault(chain_id, []).append(rest + "\n")
    with open(path, "w", encoding="utf-8") as out:
        out.write(header)
        for copy_id, length in shard_rows:
            chain_id = copy_id.rsplit("_c", 1)[0]
            out.write("".join(copy_id + separator + rest for rest in rows[chain_id][:length]))


def synthetic_table(source, residues, path):
    chains = [(chain_id, row) for chain_id, (row, _) in sources.read_chain_table(source).items()]
    rows, total, copy = [], 0, 0
    while total < residues:
        for chain_id, row in chains:
            take = min(len(row.sequence), residues - total)
            if take == 0:
                break
            rows.append(f"{chain_id}_c{copy}\t{row.sequence[:take]}\t{row.ss3[:take]}\t"
                        f"{','.join(row.rsa[:take])}")
            total += take
        copy += 1
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("id\tsequence\tss3\trsa\n" + "\n".join(rows) + "\n")
    return [(row.split("\t", 1)[0], len(row.split("\t")[1])) for row in rows]


def main(argv):
    parser = ruvo2wind.io.Parser(prog=PROG, description=__doc__.split("\n")[0])
    parser.add_argument("--residues", type=int, required=True)
    parser.add_argument("--weights", required=True, help="glob of the ensemble's weights files")
    parser.add_argument("--chains", default=os.path.join(ROOT, "examples", "chains.tsv"))
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "ruvo2wind"))
    parser.add_argument("--scale", default=os.path.join(ROOT, "examples", "phys_scale.tsv"))
    parser.add_argument("--table", action="append", metavar="NAME=FILE",
                        help="per-residue table of a type the networks read; repeatable "
                        "(default: profile=examples/profiles.tsv.gz)")
    parser.add_argument("--scratch", default="")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args(argv)

    weights = sorted(os.path.abspath(p) for p in glob.glob(args.weights))
    if not weights:
        print(f"bench.py: no weights file matches {args.weights}", file=sys.stderr)
        return 1
    filtered = all(os.path.isfile(p + ".filter") for p in weights)
    inputs, outputs = ruvo2wind.records.read_weights_types(weights[0])
    tables = args.table or ["profile=" + os.path.join(ROOT, "examples", "profiles.tsv.gz")]
    with tempfile.TemporaryDirectory(prefix="ruvo2wind-bench-") as work:
        table = os.path.join(work, "shard000001.tsv")
        shard_rows = synthetic_table(args.chains, args.residues, table)
        chains = len(shard_rows)
        table_options = []
        for option in tables:
            name, _, source = option.partition("=")
            if name in inputs or name in outputs:
                copied = os.path.join(work, name + ".tsv")
                synthetic_long_table(source, shard_rows, copied)
                table_options += ["--table", f"{name}={copied}"]
        listing = os.path.join(work, "weights.list")
        ruvo2wind.io.write_text(listing, jobs.weights_list_text(weights))
        print(f"shard: {args.residues} residues in {chains} chains; ensemble of {len(weights)} "
              f"networks{' with filters' if filtered else ''}")
        print("residues\tdb_s\tdb_cpu_s\tdb_res_per_cpu_s\tpredict_s\tpredict_cpu_s\t"
              "predict_res_per_cpu_s\tcleanup_s\tjob_s\tscratch_MB\tscratch_files\t"
              "db_rss_MB\tmax_rss_MB")
        for _ in range(args.repeat):
            timing = os.path.join(work, "timing.tsv")
            command = [sys.executable, os.path.join(HERE, "predict_shard.py"), "--shard", table,
                       "--program", args.program, "--weights", listing, "--mode", "2",
                       "--scale", args.scale, "--records", os.path.join(work, "shard.pred"),
                       "--errors", os.path.join(work, "shard.err"), "--timing", timing,
                       "--scratch", args.scratch, *table_options, "--inputs", *inputs,
                       "--outputs", *outputs]
            if filtered:
                command.append("--filter")
            subprocess.run(command, check=True)
            with open(timing, encoding="utf-8") as handle:
                keys, values = (line.split("\t") for line in handle.read().splitlines())
            t = dict(zip(keys, values))
            n = int(t["residues"])
            db, predict = float(t["db_seconds"]), float(t["predict_seconds"])
            db_cpu, predict_cpu = float(t["db_cpu_seconds"]), float(t["predict_cpu_seconds"])
            print(f"{n}\t{db:.2f}\t{db_cpu:.2f}\t{n / db_cpu:.0f}\t{predict:.2f}\t"
                  f"{predict_cpu:.2f}\t{n / predict_cpu:.0f}\t{float(t['cleanup_seconds']):.2f}\t"
                  f"{float(t['job_seconds']):.2f}\t{int(t['scratch_bytes']) / 1e6:.1f}\t"
                  f"{t['scratch_files']}\t{int(t['db_rss_kb']) / 1e3:.0f}\t"
                  f"{int(t['max_rss_kb']) / 1e3:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(ruvo2wind.io.run(PROG, main))
