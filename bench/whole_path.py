#!/usr/bin/env python3
"""Benchmark of the whole prediction path, step by step, at proteome scale.

Builds an input of RESIDUES residues (default 1,000,000) from the large set's
chains (data/large-prof/chains.tsv), repeated under new ids (<id>_r<k>) until
the count is reached: a chain table whose known structures let the records be
scored, and a FASTA file of the same sequences. Then runs, each as a process
of its own, and measures its wall time, processor time and peak memory (the
process and its children, from wait4):

    make-db     the chain table -> database (types aa phys ss rsa)
    program     ruvo2wind -prl of every chain with the sequence-only network
                (-po 2, its filter network)
    score       the records against the known structures
    convert     the records -> .ss2 and .horiz files, FASTA, TSV
    draw        the records -> a picture per chain and the report page
    predict     the one command, FASTA -> every output (--sequence-only)

and prints a line per step: seconds, residues per second (of wall time),
processor seconds, peak memory. --json FILE writes the same figures.
Everything is written under --work (default: a temporary folder, removed at
the end unless --keep); the machine should be otherwise idle, and on a noisy
machine the processor time is the steadier figure.

    bench/whole_path.py [--residues N] [--work DIR] [--keep] [--steps S ...]
                        [--program PATH] [--tools DIR] [--json FILE]

--program and --tools name another build's program and tools, so that two
builds can be measured side by side on the same input (the one command exists
in this build's tools only).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from ruvo2wind import io as rio  # noqa: E402
from ruvo2wind import predict, sources  # noqa: E402

STEPS = ("make-db", "program", "score", "convert", "draw", "predict")
NETWORK = predict.SEQUENCE_ONLY


def build_input(source, residues, folder):
    """chains.tsv and chains.fasta of `residues` residues (the source's chains
    repeated under new ids, the last one cut to reach the count exactly is not
    taken: whole chains only, so the count is reached or passed by one chain)."""
    table = sources.read_chain_table(source)
    rows = []
    total, round_ = 0, 0
    while total < residues:
        round_ += 1
        for chain_id, (chain, _) in table.items():
            rows.append((f"{chain_id}_r{round_}", chain))
            total += len(chain.sequence)
            if total >= residues:
                break
    with open(os.path.join(folder, "chains.tsv"), "w", encoding="ascii") as out:
        out.write("id\tsequence\tss3\trsa\n")
        for chain_id, chain in rows:
            out.write(f"{chain_id}\t{chain.sequence}\t{chain.ss3}\t{','.join(chain.rsa)}\n")
    with open(os.path.join(folder, "chains.fasta"), "w", encoding="ascii") as out:
        for chain_id, chain in rows:
            out.write(f">{chain_id}\n{chain.sequence}\n")
    # The scale beside the chain table, where earlier builds of make-db look for it.
    shutil.copy(os.path.join(ROOT, "python", "ruvo2wind", "data", "phys_scale.tsv"), folder)
    return len(rows), total


def measured(command, folder, stdout=None):
    """Run command in folder; (wall s, processor s, peak MB) of it and its children."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, cwd=folder, stdout=stdout or null,
                                 stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        said = child.stderr.read().decode(errors="replace")
        child.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise SystemExit(f"whole_path: {' '.join(command[:2])} ended with status {code}: "
                         f"{said.strip().splitlines()[-1] if said.strip() else ''}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--residues", type=int, default=1_000_000)
    parser.add_argument("--source", default=os.path.join(ROOT, "data", "large-prof",
                                                         "chains.tsv"))
    parser.add_argument("--work", help="folder for the run (default: a temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--steps", nargs="+", choices=STEPS, default=list(STEPS))
    parser.add_argument("--program", default=os.environ.get(
        "RUVO2WIND_BIN", os.path.join(ROOT, "build", "ruvo2wind")))
    parser.add_argument("--tools", default=os.path.join(ROOT, "tools"),
                        help="folder of the tools to run (another build's, to compare)")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--build-input", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.build_input:
        print(*build_input(args.source, args.residues, args.work))
        return
    os.environ["RUVO2WIND_BIN"] = os.path.abspath(args.program)  # for the one command
    work = args.work or tempfile.mkdtemp(prefix="whole-path.")
    os.makedirs(work, exist_ok=True)
    tools = os.path.abspath(args.tools)
    py = sys.executable
    try:
        # Built in a process of its own: a child's peak memory starts from its
        # parent's size at the fork, so this process stays small.
        built = subprocess.run([sys.executable, os.path.abspath(__file__), "--build-input",
                                "--residues", str(args.residues), "--source", args.source,
                                "--work", work], capture_output=True, text=True, check=True)
        chains, residues = map(int, built.stdout.split())
        print(f"input: {chains} chains, {residues} residues "
              f"({os.path.getsize(os.path.join(work, 'chains.tsv')) / 1e6:.0f} MB chain table)")
        network = predict.unpack(predict.read_network(predict.network_path(NETWORK)),
                                 os.path.join(work, "network"))
        records = os.path.join(work, "records.pred")
        commands = {
            "make-db": [py, os.path.join(tools, "make-db"), "chains.tsv", "--out", "db",
                        "--list", "ruvo.in", "--prl", "all.prl", "--inputs", *network.inputs],
            "program": [os.path.abspath(args.program), "-prl", "all.prl", "-d", "db",
                        "-wf", network.wei,
                        "-po", "2"] + (["-nf"] if network.filter else []),
            "score": [py, os.path.join(tools, "score"), records, "-o", "score.txt"],
            "convert": [py, os.path.join(tools, "convert"), records, "-o", "converted"],
            "draw": [py, os.path.join(tools, "draw"), records, "-o", "pictures"],
            "predict": [py, os.path.join(tools, "predict"), "chains.fasta", "--sequence-only",
                        "-o", "one-command"],
        }
        figures = {"chains": chains, "residues": residues, "steps": {}}
        print(f"{'step':<10} {'wall s':>9} {'residues/s':>12} {'cpu s':>9} {'peak MB':>9}")
        for step in args.steps:
            out = open(records, "wb") if step == "program" else None
            try:
                wall, cpu, peak = measured(commands[step], work, stdout=out)
            finally:
                if out is not None:
                    out.close()
            figures["steps"][step] = {"wall_s": round(wall, 2), "cpu_s": round(cpu, 2),
                                      "residues_per_s": round(residues / wall),
                                      "peak_mb": round(peak)}
            print(f"{step:<10} {wall:9.1f} {residues / wall:12,.0f} {cpu:9.1f} {peak:9.0f}",
                  flush=True)
        if args.json:
            rio.write_text(args.json, json.dumps(figures, indent=1) + "\n")
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
