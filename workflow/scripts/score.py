#!/usr/bin/env python3
"""Score the prediction records of a ruvo2wind prediction run.

usage: score.py PRED MODE RUNS OUT.tsv

Mode 2 (probability records): three-state accuracy, the fraction of residues
whose two class columns (largest target, largest output) are equal. Mode 1:
mean absolute error between the outputs and the targets of each record. Mode 0
records carry no targets, so only the record count is given.
"""

import sys

LABELS = 1 + 7 + 1 + 10 + 1  # blank, first label (A7), blank, second label (A10), blank


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__.strip().splitlines()[2])
    path, mode, runs, output = argv[0], int(argv[1]), argv[2], argv[3]
    records = right = 0
    error_sum, error_count = 0.0, 0
    with open(path, encoding="utf-8") as handle:
        for number, line in enumerate(handle, start=1):
            line = line.rstrip("\n")
            if not line.strip():
                continue
            chain_id = line.split(" ", 1)[0]
            rest = line[len(chain_id) + LABELS:]
            records += 1
            if mode == 2:
                right += rest[0:5] == rest[5:10]
            elif mode == 1:
                fields = [rest[i:i + 12] for i in range(0, len(rest), 12)]
                try:
                    values = [float(f) for f in fields if f.strip()]
                except ValueError:
                    raise SystemExit(f"score.py: {path} line {number}: unreadable value")
                half = len(values) // 2
                error_sum += sum(abs(o - t) for o, t in zip(values[:half], values[half:]))
                error_count += half
    if records == 0:
        raise SystemExit(f"score.py: {path}: no prediction records")
    if mode == 2:
        measure, value = "accuracy", f"{right / records:.4f}"
    elif mode == 1:
        measure, value = "mean_absolute_error", f"{error_sum / max(error_count, 1):.4f}"
    else:
        measure, value = "none", "NA"
    with open(output, "w", encoding="utf-8") as handle:
        handle.write("weights_files\tresidues\tmeasure\tvalue\n")
        handle.write(f"{runs}\t{records}\t{measure}\t{value}\n")


if __name__ == "__main__":
    main(sys.argv[1:])
