#!/usr/bin/env python3
"""Benchmark of tools/make-db: build a database from a generated chain table.

Generates a chain table of RESIDUES residues (default 1,000,000) in chains of
50-400 residues (fixed seed, letters with their natural frequencies, random
secondary structure and accessibility), then runs make-db on it with the
example's scale table (types aa, phys, ss, rsa of every chain) several times,
and prints the wall time, the processor time (user + system) and the
residues per second of each run and of the fastest. On a busy machine the
processor time is the steadier figure. Everything is written to a temporary
folder that is removed after.

    bench/make_db_bench.py [--residues N] [--repetitions R] [--keep DIR]
                           [--make-db PATH] [--embedding COLUMNS]

With --embedding, make-db also reads a gzip-compressed long table of that
many value columns per residue (an embedding) as the type emb, and the peak
memory of the runs is printed: the table is read one id at a time, so the
peak stays far below the table's size.
"""

import argparse
import gzip
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LETTERS = "ACDEFGHIKLMNPQRSTVWY"
WEIGHTS = [8.3, 1.4, 5.5, 6.8, 3.9, 7.1, 2.3, 5.9, 5.8, 9.7,
           2.4, 4.1, 4.7, 3.9, 5.4, 6.6, 5.3, 6.9, 1.1, 2.9]


def write_table(path, residues, seed=1):
    rng = random.Random(seed)
    lines = ["id\tpdb_code\tchain\tsequence\tss3\trsa"]
    left, number = residues, 0
    while left > 0:
        length = min(left, rng.randint(50, 400))
        number += 1
        sequence = "".join(rng.choices(LETTERS, WEIGHTS, k=length))
        ss3 = "".join(rng.choices("HEC", k=length))
        rsa = ",".join(f"{rng.random():.3f}" for _ in range(length))
        lines.append(f"c{number:06d}\tc{number:03d}\tA\t{sequence}\t{ss3}\t{rsa}")
        left -= length
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")
    return number


def write_embedding(path, table, columns, seed=2):
    """A long table (id, pos, aa, e0...) of the chains of the chain table."""
    rng = random.Random(seed)
    names = "\t".join(f"e{i}" for i in range(columns))
    with open(table, encoding="utf-8") as chains, gzip.open(path, "wt", compresslevel=1) as out:
        out.write(f"id\tpos\taa\t{names}\n")
        next(chains)
        for line in chains:
            chain_id, _, _, sequence = line.split("\t")[:4]
            for pos, letter in enumerate(sequence, start=1):
                values = "\t".join(f"{rng.random():.4f}" for _ in range(columns))
                out.write(f"{chain_id}\t{pos}\t{letter}\t{values}\n")
    return os.path.getsize(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--residues", type=int, default=1_000_000)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--keep", metavar="DIR", help="work in DIR and keep it")
    parser.add_argument("--make-db", default=os.path.join(ROOT, "tools", "make-db"),
                        metavar="PATH", help="the make-db to run (default: this tree's; give "
                        "an older one to compare)")
    parser.add_argument("--embedding", type=int, metavar="COLUMNS",
                        help="also read a table of COLUMNS values per residue")
    args = parser.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="make-db-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        table = os.path.join(work, "chains.tsv")
        chains = write_table(table, args.residues)
        print(f"make-db benchmark: {args.residues} residues in {chains} chains "
              f"(load average {open('/proc/loadavg').read().split()[0]})")
        extra = []
        if args.embedding:
            embedding = os.path.join(work, "emb.tsv.gz")
            size = write_embedding(embedding, table, args.embedding)
            print(f"embedding table: {args.embedding} columns, {size / 1e6:.0f} MB gzip-compressed")
            extra = ["--table", f"emb={embedding}"]
        best = None
        for repetition in range(1, args.repetitions + 1):
            out = os.path.join(work, f"db{repetition}")
            used = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            done = subprocess.run(
                [sys.executable, args.make_db, table,
                 "--scale", os.path.join(ROOT, "examples", "phys_scale.tsv"),
                 "--out", out, "--list", os.path.join(work, "ruvo.in"), *extra],
                capture_output=True, text=True)
            seconds = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - used.ru_utime) + (after.ru_stime - used.ru_stime)
            if done.returncode != 0:
                sys.exit(f"make-db failed: {done.stderr.strip()}")
            shutil.rmtree(out)
            best = (seconds, cpu) if best is None else min(best, (seconds, cpu))
            print(f"  run {repetition}: wall {seconds:7.2f} s {args.residues / seconds:9.0f} "
                  f"residues/s   processor {cpu:6.2f} s {args.residues / cpu:9.0f} residues/s")
        print(f"fastest: wall {best[0]:.2f} s, {args.residues / best[0]:.0f} residues/s "
              f"(processor {best[1]:.2f} s)")
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        print(f"peak memory of make-db: {peak / 1024:.0f} MB")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
