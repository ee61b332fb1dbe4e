"""Shared steps of the workflow tests: running the workflows, locally or
through Slurm, and the checks of their outputs."""

import os
import shutil
import subprocess
import xml.etree.ElementTree as ET

from tool_fixtures import PROGRAM, SOURCE_DIR

WORKFLOW = os.path.join(SOURCE_DIR, "workflow")
SNAKEFILE = os.path.join(WORKFLOW, "Snakefile")
PREDICT_SNAKEFILE = os.path.join(WORKFLOW, "predict.smk")
CI_CONFIG = os.path.join(WORKFLOW, "config-ci.yaml")
SLURM_PROFILE = os.path.join(WORKFLOW, "profiles", "slurm")
MAKE_DB = os.path.join(SOURCE_DIR, "tools", "make-db")
CONVERT = os.path.join(SOURCE_DIR, "tools", "convert")
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
SVG = "{http://www.w3.org/2000/svg}"
# The example's profile table, for --config: chains given there replace the
# example's sources, tables included.
EXAMPLE_TABLES = f"tables={{profile: {os.path.join(EXAMPLES, 'profiles.tsv.gz')}}}"

# The snakemake to run (RUVO_SNAKEMAKE: another one, e.g. Snakemake 8+ in a
# virtual environment with its Slurm executor plugin), and its major version.
SNAKEMAKE = os.environ.get("RUVO_SNAKEMAKE") or "snakemake"
HAVE_WORKFLOW = bool(shutil.which(SNAKEMAKE)) and bool(PROGRAM) and os.access(PROGRAM, os.X_OK)


def snakemake_major():
    done = subprocess.run([SNAKEMAKE, "--version"], capture_output=True, text=True)
    return int(done.stdout.strip().split(".")[0]) if done.returncode == 0 else 0


def slurm_is_up():
    """True when a Slurm cluster answers and has a node to run jobs on."""
    if not shutil.which("sinfo") or not shutil.which("sbatch"):
        return False
    try:
        states = subprocess.run(["sinfo", "-h", "-o", "%T"], capture_output=True, text=True,
                                timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    usable = {"idle", "mixed", "allocated", "completing"}
    return states.returncode == 0 and any(s.strip() in usable for s in states.stdout.split())


def snakemake(snakefile, out, *args, targets=(), config=(), slurm=False, timeout=900,
              check=True, background=False):
    """Run a workflow into the folder `out`: with --cores 2, or through Slurm
    with the project's profile as the README runs it (from the repository
    root, the profile's relative name, and USER left as the caller's
    environment has it, none in CI). Returns the finished (or, with
    background, the started) process."""
    # Targets first: --configfile and --config take every word that follows.
    command = [SNAKEMAKE, *targets, "--snakefile", snakefile, "--directory", out]
    if slurm:
        command += ["--profile", os.path.relpath(SLURM_PROFILE, SOURCE_DIR), "--jobs", "4"]
    else:
        command += ["--cores", "2"]
    command += ["--config", f"program={PROGRAM}", f"out={out}", *config, *args]
    env = dict(os.environ, PWD=SOURCE_DIR)  # as a shell in the repository root has it
    env.pop("PYTHONPATH", None)  # the workflow gives its jobs the package itself
    if background:
        with open(out.rstrip("/") + ".log", "w") as log:
            return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env,
                                    cwd=SOURCE_DIR)
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env,
                          cwd=SOURCE_DIR)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n"
                             f"{done.stdout[-3000:]}\n{done.stderr[-6000:]}")
    return done


def snakemake_lines(done):
    """A workflow's standard error without the notes Snakemake makes before it
    reads the workflow (a refusal of the configuration is then one line)."""
    return [line for line in done.stderr.splitlines()
            if not line.startswith(("Config file ", "Creating specified working directory"))]


def read(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def check_ci_outputs(case, out):
    """The outputs of the CI settings (2 folds x 2 seeds with the filter,
    3 held-out chains predicted) are all there, whole and of the right shape."""
    runs = [f"fold{f}_seed{s}" for f in (1, 2) for s in (1, 2)]
    for run in runs:
        with case.subTest(run=run):
            base = os.path.join(out, "runs", run)
            for ext in (".wei", ".wei.filter", ".wei.fort.15"):
                case.assertGreater(os.path.getsize(base + ext), 0, base + ext)
            root = ET.parse(base + ".svg").getroot()
            panels = [g for g in root.iter(SVG + "g") if g.get("class") == "panel"]
            case.assertEqual(len(panels), 2, "learning curve with main and filter panels")

    rows = [line.split("\t") for line in read(os.path.join(out, "summary.tsv")).splitlines()]
    case.assertEqual(rows[0][0], "run")
    case.assertEqual(len(rows), 1 + 8 + 4, "header, 4 runs x 2 networks, mean and sd per network")
    case.assertEqual([r[0] for r in rows[9:]], ["mean", "sd", "mean", "sd"])

    ids = read(os.path.join(out, "heldout.prl")).split()[:3]
    residues = sum(len(read(os.path.join(out, "db", i, "aa")).splitlines()) for i in ids)
    records = read(os.path.join(out, "ensemble", "heldout.pred")).splitlines()
    case.assertEqual(len(records), residues, "one record per residue of 3 held-out chains")
    case.assertEqual({r.split(" ", 1)[0] for r in records}, set(ids))
    err = read(os.path.join(out, "ensemble", "heldout.err"))
    case.assertEqual(err.count("MAIN:"), 4, "a MAIN: line per weights file")
    case.assertEqual(err.count("Filter:"), 4, "a Filter: line per weights file")
    score = [line.split("\t") for line in
             read(os.path.join(out, "ensemble", "score.tsv")).splitlines()]
    case.assertEqual(score[1][:2], ["Q", "all"], "the ensemble's Q3 over all residues")
    case.assertEqual(sorted(r[1] for r in score if r[0] == "Q_chain"), sorted(ids),
                     "an accuracy per predicted chain")


def chain_table(path, ids):
    """A chain table of the example chains `ids`, in that order."""
    lines = read(os.path.join(EXAMPLES, "chains.tsv")).splitlines()
    by_id = {line.split("\t", 1)[0]: line for line in lines[1:]}
    with open(path, "w", encoding="utf-8") as handle:
        handle.write("\n".join([lines[0]] + [by_id[i] for i in ids]) + "\n")
    return sum(len(by_id[i].split("\t")[3]) for i in ids)


def reference_prediction(workdir, table, weights, mode=2, filtered=True):
    """The records of one program run over one database of every chain of
    `table` with its profiles: what the sharded prediction must reproduce."""
    os.makedirs(workdir, exist_ok=True)
    db, prl = os.path.join(workdir, "ref-db"), os.path.join(workdir, "ref.prl")
    subprocess.run(["python3", MAKE_DB, table, "--scale", os.path.join(EXAMPLES, "phys_scale.tsv"),
                    "--table", "profile=" + os.path.join(EXAMPLES, "profiles.tsv.gz"),
                    "--out", db, "--prl", prl], check=True, capture_output=True)
    listing = os.path.join(workdir, "ref.list")
    with open(listing, "w", encoding="utf-8") as handle:
        handle.write("".join(f'"{name}"\n' for name in weights))
    command = [PROGRAM, "-prl", prl, "-d", db, "-aw", listing, "-po", str(mode)]
    if filtered:
        command.append("-nf")
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return done.stdout


def check_prediction(case, out, table, weights, residues, shards, scratch, per_job=10):
    """The gathered records equal those of one unsharded run, the gathered
    formats those of one conversion of its records, the summary counts every
    residue and every shard, and no scratch is left."""
    case.assertEqual(os.listdir(scratch), [], "scratch folders removed")
    expected = reference_prediction(out + "-ref", table, weights)
    case.assertEqual(len(expected.splitlines()), residues)
    case.assertEqual(read(os.path.join(out, "predictions.pred")), expected)

    ids = [line.split("\t", 1)[0] for line in read(table).splitlines()[1:]]
    formats = os.path.join(out, "formats")
    case.assertEqual(sorted(n for n in os.listdir(formats) if not n.startswith(".")), sorted(
        ["predictions.fasta", "predictions.tsv"] + [i + ext for i in ids
                                                    for ext in (".ss2", ".horiz")]))
    fasta = read(os.path.join(formats, "predictions.fasta"))
    case.assertEqual([line[1:] for line in fasta.splitlines() if line.startswith(">")], ids)
    tsv = read(os.path.join(formats, "predictions.tsv")).splitlines()
    case.assertEqual(len(tsv), 1 + residues, "a header and a row per residue")
    case.assertEqual(tsv[0].split("\t")[:2], ["id", "pos"])
    reference = os.path.join(out + "-ref", "formats")
    subprocess.run(["python3", CONVERT, os.path.join(out, "predictions.pred"), "-o", reference],
                   check=True, capture_output=True)
    for name in os.listdir(reference):
        case.assertEqual(read(os.path.join(formats, name)), read(os.path.join(reference, name)),
                         name)
    parts = sorted(os.listdir(os.path.join(out, "parts")))
    records = [name for part in parts for name in os.listdir(os.path.join(out, "parts", part,
                                                                          "records"))]
    case.assertEqual(len(records), shards, "one records file per shard")
    case.assertEqual(len(parts), -(-shards // per_job), f"{per_job} shards per job")
    summary = dict(line.split("\t") for line in read(os.path.join(out, "summary.tsv")).splitlines())
    case.assertEqual(int(summary["residues"]), residues)
    case.assertEqual(int(summary["shards"]), shards)
    case.assertGreater(float(summary["residues_per_second_per_core"]), 0)
    # Per allocated core-second (the jobs' own wall times) is never more than
    # the work inside the jobs; every job measured its peak memory.
    case.assertEqual(int(summary["jobs"]), len(parts))
    case.assertLessEqual(float(summary["residues_per_allocated_core_second"]),
                         float(summary["residues_per_second_per_core"]) * 1.05)
    case.assertGreater(int(summary["max_job_peak_rss_kb"]), int(summary["max_rss_kb"]) // 2)
