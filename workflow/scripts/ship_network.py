"""Make a shipped network from one final network of the tuning workflow: its
weights (gzip), its calibration (fitted on the records of its own test fold,
chains of the training list it did not train on), its description
network.json for ruvo2wind-predict, and its model card README.md with the
held-out figures.

    PYTHONPATH=python python3 workflow/scripts/ship_network.py OUT_TUNE --member fold1_seed1 \\
        --name ss-esm2-35M --task ss --config CONFIG --folder python/ruvo2wind/models/ss-esm2-35M \\
        [--embedding-model facebook/esm2_t12_35M_UR50D --embedding-revision SHA] \\
        [--facts FILE.json]

OUT_TUNE is the tuning workflow's output folder (tune.tsv, chosen.txt,
final/<member>.wei and its records, benchmarks/). The held-out records are
scored here for the card; no choice is made from them.
"""

import gzip
import json
import os
import subprocess
import sys

from ruvo2wind import io as rio
from ruvo2wind import records

PROG = "ship_network.py"

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                     os.pardir))
TOOLS = os.path.join(ROOT, "tools")


def tool(name, *args):
    done = subprocess.run([sys.executable, os.path.join(TOOLS, name), *args],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise rio.ToolError(None, None, f"{name} failed: {done.stderr.strip()}")
    return done.stdout


def digest(path):
    return rio.file_digest(path, "weights file")


def gzipped(path):
    with open(path, "rb") as handle:
        return gzip.compress(handle.read(), compresslevel=9, mtime=0)


def benchmark(path):
    """(seconds, processor seconds, peak memory in MB) of a Snakemake benchmark file."""
    try:
        with open(path, encoding="utf-8") as handle:
            header, values = [line.rstrip("\n").split("\t") for line in handle][:2]
    except (OSError, ValueError):
        return None
    row = dict(zip(header, values))
    return float(row["s"]), float(row["cpu_time"]), float(row["max_rss"])


def log_summary(path):
    log = records.read_training_log(path)
    return [(n.name, n.summary.epochs, n.summary.best_epoch, n.summary.test)
            for n in log.networks if n.summary is not None]


def pct(value, digits=1):
    return "n/a" if value is None else f"{value:.{digits}f}"


def ss_figures(heldout, calibration):
    raw = json.loads(tool("score", heldout, "--json"))
    cal = json.loads(tool("score", heldout, "--json", "--calibration", calibration))
    return raw, cal


def main(argv):
    parser = rio.Parser(prog=PROG, description=__doc__.split("\n\n")[0])
    parser.add_argument("tune")
    parser.add_argument("--member", default="fold1_seed1")
    parser.add_argument("--name", required=True)
    parser.add_argument("--task", choices=("ss", "rsa"), required=True)
    parser.add_argument("--config", required=True, help="the tuning configuration used")
    parser.add_argument("--folder", required=True)
    parser.add_argument("--embedding-model")
    parser.add_argument("--embedding-revision")
    parser.add_argument("--facts", help="JSON of further facts for the card (embedding cost)")
    args = parser.parse_args(argv)

    final = os.path.join(args.tune, "final")
    weights = os.path.join(final, f"{args.member}.wei")
    inputs, outputs = records.read_weights_types(weights)
    with open(os.path.join(args.tune, "chosen.txt"), encoding="utf-8") as handle:
        chosen = handle.read().strip()
    with open(os.path.join(args.tune, "tune.tsv"), encoding="utf-8") as handle:
        tune_table = handle.read()
    with open(args.config, encoding="utf-8") as handle:
        config_text = handle.read()
    mode = 2 if args.task == "ss" else 0  # the records ruvo2wind-predict writes
    has_filter = os.path.exists(weights + ".filter")

    files = [(os.path.join(args.folder, "network.wei.gz"), gzipped(weights))]
    sha = {"network.wei": digest(weights)}
    if has_filter:
        files.append((os.path.join(args.folder, "network.wei.filter.gz"),
                      gzipped(weights + ".filter")))
        sha["network.wei.filter"] = digest(weights + ".filter")
    calibration = None
    heldout = os.path.join(final, f"{args.member}.heldout.pred")
    figures = {}
    if args.task == "ss":
        test = os.path.join(final, f"{args.member}.test.pred")
        calibration = os.path.join(final, f"{args.member}.wei.calibration")
        tool("calibrate", test, "--weights", weights, "-o", calibration)
        with open(calibration, "rb") as handle:
            files.append((os.path.join(args.folder, "network.calibration"), handle.read()))
        raw, cal = ss_figures(heldout, calibration)
        figures = {"q3": raw["accuracy"]["residues"], "sov": raw["sov"]["residues"],
                   "mcc": {c: raw["per_class"][c]["mcc"]["value"] for c in raw["classes"]},
                   "ece_raw": raw["calibration_error"]["value"],
                   "brier_raw": raw["brier"]["value"],
                   "ece": cal["calibration_error"]["value"], "brier": cal["brier"]["value"],
                   "chains": raw["chains"], "residues": raw["residues"]}
    else:
        report = json.loads(tool("score", heldout, "--mode", "1", "--json", "--two-state",
                                 "0.25"))
        column = next(iter(report["per_column"].values()))
        figures = {"mae": column["mae"], "pearson": column["pearson"],
                   "spearman": column["spearman"], "two_state": column["two_state"],
                   "chains": report["chains"], "residues": report["residues"]}
    cost = benchmark(os.path.join(args.tune, "benchmarks", "final", f"{args.member}.tsv"))
    summary = log_summary(weights + ".fort.15")
    embedding = None
    if args.embedding_model:
        embedding = {"model": args.embedding_model, "revision": args.embedding_revision,
                     "type": next(t for t in inputs if t not in ("aa", "phys"))}
    manifest = {"name": args.name, "task": args.task, "mode": mode, "filter": has_filter,
                "classes": "H E C" if args.task == "ss" else None,
                "inputs": inputs, "outputs": outputs, "embedding": embedding,
                "weights": "network.wei.gz",
                "calibration": "network.calibration" if calibration else None,
                "options": chosen, "sha256": sha}
    files.append((os.path.join(args.folder, "network.json"),
                  json.dumps(manifest, indent=1) + "\n"))
    facts = {}
    if args.facts:
        with open(args.facts, encoding="utf-8") as handle:
            facts = json.load(handle)
    files.append((os.path.join(args.folder, "README.md"),
                  card(args, manifest, figures, cost, summary, tune_table, config_text, facts,
                       sum(os.path.getsize(weights + s) for s in ("", ".filter")
                           if os.path.exists(weights + s)))))
    rio.write_files(files)
    print(f"ship_network.py: {args.folder}: {', '.join(os.path.basename(p) for p, _ in files)}")
    return 0


def card(args, manifest, figures, cost, summary, tune_table, config_text, facts, size):
    lines = [f"# {args.name}", ""]
    what = ("Three-state secondary structure (H helix, E strand, C coil), as probabilities "
            "(-po 2), with the filter network" if args.task == "ss" else
            "Relative solvent accessibility (0..1), by regression (-po 1); buried/exposed at "
            "25 %")
    source = (f"per-residue embeddings of `{manifest['embedding']['model']}` at revision "
              f"`{manifest['embedding']['revision']}` (last layer, "
              f"type `{manifest['embedding']['type']}`) and the one-hot residue (`aa`)"
              if manifest["embedding"] else "the sequence alone (`aa`, `phys`)")
    lines += [f"{what}, from {source}.", "",
              "## Training data",
              "The 7,281 training chains of `data/large-prof` (one chain per 25 %-identity "
              "cluster), less the network's own test fold (fold 1 of 10: the chains its "
              "calibration is fitted on). The 160 held-out chains took part in no choice.", "",
              "## Settings and how they were chosen",
              f"Options: `{manifest['options']}` "
              f"({'-nf ' if manifest['filter'] else ''}-po "
              f"{2 if args.task == 'ss' else 1}, seed 1"
              + ("; ruvo2wind-predict writes its records with -po 0" if args.task == "rsa"
                 else "") + ").", "",
              "Chosen by `workflow/tune.smk` on 2 of 5 protein-level folds of a seeded sample "
              "of 1,600 training chains, rule `smallest_within_sd` (the smallest network within "
              "one sd of the best mean test-fold score"
              + (", the lowest mean absolute error" if args.task == "rsa" else "") + "):", "",
              "```", tune_table.rstrip(), "```", ""]
    lines += ["## Held-out figures",
              f"The {figures['chains']} held-out chains ({figures['residues']:,} residues), "
              "scored by `tools/score` (95 % intervals by bootstrap over chains):", ""]
    if args.task == "ss":
        q3, sov = figures["q3"], figures["sov"]
        mcc = figures["mcc"]
        lines += ["| Q3 | SOV | MCC H | MCC E | MCC C | calibration error raw / calibrated | "
                  "Brier raw / calibrated |",
                  "|---|---|---|---|---|---|---|",
                  f"| {pct(q3['value'], 2)} % ({pct(q3['low'], 2)}–{pct(q3['high'], 2)}) | "
                  f"{pct(sov['value'], 2)} ({pct(sov['low'], 2)}–{pct(sov['high'], 2)}) | "
                  f"{pct(mcc['H'], 3)} | {pct(mcc['E'], 3)} | {pct(mcc['C'], 3)} | "
                  f"{pct(figures['ece_raw'], 3)} / {pct(figures['ece'], 3)} | "
                  f"{pct(figures['brier_raw'], 3)} / {pct(figures['brier'], 3)} |", ""]
    else:
        mae, r, two = figures["mae"], figures["pearson"], figures["two_state"]
        lines += ["| MAE | Pearson | Spearman | buried/exposed at 25 % |", "|---|---|---|---|",
                  f"| {pct(mae['value'], 4)} ({pct(mae['low'], 4)}–{pct(mae['high'], 4)}) | "
                  f"{pct(r['value'], 3)} ({pct(r['low'], 3)}–{pct(r['high'], 3)}) | "
                  f"{pct(figures['spearman'], 3)} | "
                  f"{pct(two['value'], 2)} % ({pct(two['low'], 2)}–{pct(two['high'], 2)}) |",
                  ""]
    lines += ["## Training cost"]
    for name, epochs, best, test in summary:
        lines.append(f"- {name} network: {epochs} epochs run, best epoch {best}, test-fold "
                     f"score {pct(test, 4)}")
    if cost:
        seconds, cpu, rss = cost
        lines.append(f"- the training job: {seconds / 60:.1f} min wall, {cpu / 60:.1f} min of "
                     f"processor time, peak memory {rss / 1024:.1f} GB")
    for key, value in facts.items():
        lines.append(f"- {key}: {value}")
    lines += ["", "## Files",
              f"- `network.wei.gz`{' and `network.wei.filter.gz`' if manifest['filter'] else ''}"
              f": the weights ({size / 1e6:.1f} MB unpacked), SHA-256 of the unpacked files: "
              + ", ".join(f"`{k}` {v}" for k, v in manifest["sha256"].items())]
    if manifest["calibration"]:
        lines.append("- `network.calibration`: isotonic calibration (`tools/calibrate`), fitted "
                     "on the records of the network's own test fold")
    lines += ["- `network.json`: what `ruvo2wind-predict` reads", "",
              "## Reproducing it", "From the repository root, with the embedding tool's extra "
              "installed:" if manifest["embedding"] else "From the repository root:", "", "```"]
    if manifest["embedding"]:
        lines.append(f"tools/embed data/large-prof/chains.tsv -o out/embed/"
                     f"{manifest['embedding']['model'].split('/')[-1]}.tsv --model "
                     f"{manifest['embedding']['model']} --revision "
                     f"{manifest['embedding']['revision']}")
    lines += [f"snakemake -s workflow/tune.smk --configfile workflow/models/{args.name}.yaml "
              f"--directory out/models/{args.name} --cores 2",
              f"PYTHONPATH=python python3 workflow/scripts/ship_network.py out/models/"
              f"{args.name} --name {args.name} --task {args.task} --config "
              f"workflow/models/{args.name}.yaml --folder python/ruvo2wind/models/{args.name}"
              + (f" --embedding-model {manifest['embedding']['model']} --embedding-revision "
                 f"{manifest['embedding']['revision']}" if manifest["embedding"] else ""),
              "```", ""]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.exit(rio.run(PROG, main))
