# Settings chosen on folds of the training chains, then the chosen ensemble.
#
#   1. tuning: every candidate of a grid (or a seeded random sample of it) is
#      trained on protein-level folds of a sample of the training chains, one
#      independent job per candidate and fold;
#   2. tune.tsv: every candidate with mean and sd of its test-fold scores, and
#      chosen.txt: the settings picked by the configured rule;
#   3. final: the chosen settings trained on folds x seeds of all training
#      chains; each run's test fold predicted (records for calibration); the
#      held-out chains predicted once by the ensemble (-aw -dw, with the
#      filter) and scored;
#   4. optionally, held-out accuracy against the number of training chains.
#
# The program and the scripts are inputs marked ancient: a new build or an
# edited script does not by itself remake hours of training.
#   snakemake -s workflow/tune.smk --directory out/tune --cores 2
#   snakemake -s workflow/tune.smk --directory out/tune-ci --cores 2 \
#       --configfile workflow/config-tune-ci.yaml
#   snakemake -s workflow/tune.smk --directory OUT --profile workflow/profiles/slurm
#
# See workflow/README.md. Paths of the configuration are relative to the
# repository root; every job runs in the output folder (config out). The
# held-out chains take part in no choice: they are predicted only by the rule
# `ensemble` and the `predict` runs of final/<run>.heldout and sizes/n<n>,
# whose results nothing reads but the scores.

import os


configfile: os.path.join(workflow.basedir, "config-tune.yaml")


include: "preamble.smk"


take_user_sources(("chains", "fasta", "dssp", "dssp_chain", "tables"))
# The configuration checked before any job: workflow/schemas/tuning.schema.json
# with Snakemake's validate, the program's options of fixed and the grid, the ids.
from snakemake.utils import validate
from ruvo2wind import program_options, workflow_config

workflow_config.check_or_stop("tuning", config, validate,
                              os.path.join(workflow.basedir, "schemas"), ROOT)

OUT = from_root(config["out"])


workdir: OUT


import tuning  # noqa: E402  (workflow/scripts, found through sources.smk)
import ruvo2wind.io  # noqa: E402
from ruvo2wind import jobs  # noqa: E402  (the job runner, for the onstart below)

PROGRAM = from_root(config["program"])
SCORE = from_root("tools/score")
TUNING = os.path.join(workflow.basedir, "scripts", "tuning.py")
MODE = int(config["mode"])
FILTER = bool(config["filter"])
FILTER_FLAG = ["-nf"] if FILTER else []
# Node-local folder of the training jobs' work; "" = the job's $TMPDIR.
SCRATCH = config.get("scratch") or ""
SEED = int(config["sample_seed"])

CANDIDATES = tuning.candidates(config["grid"], int(config.get("random") or 0), SEED)
NAMES = [c["name"] for c in CANDIDATES]
TUNE_FOLDS = int(config["tune_folds"])
TUNE_RUNS = [int(f) for f in config["tune_fold_runs"]]
FINAL_FOLDS = int(config["final_folds"])
FINAL_RUNS = [int(f) for f in config["final_fold_runs"]]
SEEDS = [int(s) for s in config["final_seeds"]]
SIZES = [int(n) for n in (config.get("sizes") or [])]
EXTRA = [from_root(p) for p in (config.get("ensemble_extra") or [])]
MEMBERS = [f"fold{f}_seed{s}" for f in FINAL_RUNS for s in SEEDS]
# The options every run takes, as the program's argument list (checked above).
FIXED = workflow_config.program_arguments(config, "fixed")


def fraction(folds):
    """-f of a test fold that is 1/folds of the ids."""
    return repr(1.0 / folds)


# Light steps run where snakemake runs; the training and prediction jobs go
# to the cluster.
# Before the first job: end the jobs of an interrupted run that still go on
# (they hold locks/), so that no job here waits for one holding its allocation.
onstart:
    jobs.end_leftover_jobs("locks", print)


localrules:
    all,
    database,
    tune_list,
    candidates,
    tune_table,
    test_fold_list,
    ensemble,
    score,
    size_list,
    sizes,


rule all:
    input:
        "tune.tsv",
        "chosen.txt",
        "final/heldout.pred",
        "final/heldout.score.tsv",
        expand("final/{member}.test.pred", member=MEMBERS),
        expand("final/{member}.heldout.pred", member=MEMBERS),
        ["sizes.tsv", "sizes.svg"] if SIZES else [],


# The list file names the database directory; the program keeps 120 characters
# of it, so a long absolute path is replaced by the path from the output folder.
DATDIR = os.path.join(OUT, "db")
if len(DATDIR) > program_options.TYPE_CAPACITY:
    DATDIR = "db"

SOURCE_FILES, SOURCE_OPTIONS = database_sources()


rule database:
    """The database of all chains, the training list file and the held-out
    prediction list, from the configuration's sources."""
    input:
        sources=SOURCE_FILES,
        train_ids=from_root(config["train_ids"]),
        heldout_ids=from_root(config["heldout_ids"]),
        tool=ancient(MAKE_DB),
    output:
        db=directory("db"),
        train="train.in",
        heldout="heldout.prl",
    params:
        datdir=DATDIR,
        sources=SOURCE_OPTIONS,
        types=type_option("--inputs", "inputs") + type_option("--outputs", "outputs"),
    threads: 1
    resources:
        mem_mb=500,
        runtime=30,
    shell:
        "python3 {input.tool:q} {params.sources:q} {params.types:q} --out {output.db:q}"
        " --datdir {params.datdir:q} --ids {input.train_ids:q} --list {output.train:q}"
        " && python3 {input.tool:q} {params.sources:q} --out {output.db:q}"
        " --ids {input.heldout_ids:q} --prl {output.heldout:q}"


rule tune_list:
    """The tuning list: a seeded sample of the training list's ids (all of
    them with tune_chains 0)."""
    input:
        train=rules.database.output.train,
        script=ancient(TUNING),
    output:
        "tune.in",
    params:
        n=int(config["tune_chains"]),
        seed=SEED,
    threads: 1
    resources:
        mem_mb=200,
        runtime=5,
    shell:
        "if [ {params.n} -eq 0 ]; then cp {input.train:q} {output:q}; else"
        " python3 {input.script:q} sample {input.train:q} -n {params.n} --seed {params.seed}"
        " -o {output:q}; fi"


rule candidates:
    """The candidate settings, one row each (made again when the grid changes)."""
    output:
        "candidates.tsv",
    params:
        table=tuning.candidate_table(CANDIDATES),
    run:
        ruvo2wind.io.write_text(output[0], params.table)


# One training run of each step: a candidate on a fold of the tuning list
# (tune/<candidate>/fold<i>), a final network (final/fold<i>_seed<s>) or the
# chosen settings on a sample of the training chains (sizes/n<n>).
TRAIN_RUN = r"tune/c\d+/fold\d+|final/fold\d+_seed\d+|sizes/n\d+"


def train_run(wildcards):
    """(list file, program options, final step) of a training run."""
    step = wildcards.run.split("/")[0]
    if step == "tune":
        name, fold = wildcards.run.split("/")[1:]
        options = ["-cv", fold[len("fold"):], "-f", fraction(TUNE_FOLDS), "-r",
                   str(int(config["tune_seed"])), "-po", str(MODE), *FILTER_FLAG, *FIXED,
                   *tuning.options(CANDIDATES[NAMES.index(name)]).split()]
        return rules.tune_list.output[0], options, False
    if step == "final":
        fold, seed = wildcards.run.split("/")[1][len("fold"):].split("_seed")
        options = ["-np", str(int(config["final_np"])), "-cv", fold, "-f",
                   fraction(FINAL_FOLDS), "-r", seed]
        return rules.database.output.train, options + ["-po", str(MODE), *FILTER_FLAG, *FIXED], \
            True
    options = ["-cv", str(FINAL_RUNS[0]), "-f", fraction(FINAL_FOLDS), "-r", str(SEEDS[0]),
               "-po", str(MODE), *FILTER_FLAG, *FIXED]
    return f"{wildcards.run}.in", options, True


rule train:
    """One training run (see TRAIN_RUN) as one job of the job runner
    (scripts/train_job.py): it holds the lock of its outputs, trains in
    node-local scratch with the list file and the database of the output
    folder, and puts the weights file, its filter companion and the training
    log in place when all are whole. The final steps add the chosen settings
    (chosen.txt) after the fixed options."""
    input:
        train=lambda wildcards: train_run(wildcards)[0],
        db=rules.database.output.db,
        chosen=lambda wildcards: rules.tune_table.output.chosen if train_run(wildcards)[2] else [],
        program=ancient(PROGRAM),
        script=ancient(TRAIN_JOB),
    output:
        weights="{run}.wei",
        log="{run}.wei.fort.15",
        filter=("{run}.wei.filter" if FILTER else []),
        record="jobs/{run}.tsv",
    benchmark:
        "benchmarks/{run}.tsv"
    wildcard_constraints:
        run=TRAIN_RUN,
    params:
        options=lambda wildcards: train_run(wildcards)[1],
        chosen=lambda wildcards, input: ["--options-file", input.chosen] if input.chosen else [],
        job=lambda wildcards: wildcards.run.replace("/", "_"),
        lock="locks/{run}.lock",
        # The job's own log, appended (every attempt's lines stay), not a
        # rule's log: which Snakemake removes before each attempt.
        log="logs/{run}.txt",
        filter=["--filter"] if FILTER else [],
        scratch=SCRATCH,
    threads: 1
    resources:
        mem_mb=lambda wildcards: int(config["mem_mb" if wildcards.run.startswith("tune/")
                                            else "final_mem_mb"]),
        runtime=lambda wildcards: int(config["runtime" if wildcards.run.startswith("tune/")
                                             else "final_runtime"]),
        slurm_extra=lambda wildcards: cluster_check.slurm_extra(
            SNAKEMAKE_VERSION, wildcards.run.replace("/", "_")),
    shell:
        "python3 {input.script:q} --program {input.program:q} --weights {output.weights:q}"
        " --lock {params.lock:q} --record {output.record:q} --job {params.job:q}"
        " --log {params.log:q} {params.filter} --scratch={params.scratch:q}"
        " --list {input.train:q} --link db {params.chosen:q} -- {params.options:q}"


rule tune_table:
    """Every candidate with mean and sd of its test-fold scores over the
    folds, processor time per run, and the settings chosen by the rule."""
    input:
        candidates=rules.candidates.output,
        logs=expand("tune/{name}/fold{fold}.wei.fort.15", name=NAMES, fold=TUNE_RUNS),
        benchmarks=expand("benchmarks/tune/{name}/fold{fold}.tsv", name=NAMES, fold=TUNE_RUNS),
        script=ancient(TUNING),
    output:
        table="tune.tsv",
        chosen="chosen.txt",
    params:
        rule=config["rule"],
        network="filter" if FILTER else "main",
        direction="--lower-better" if MODE < 2 else "",
    threads: 1
    resources:
        mem_mb=200,
        runtime=5,
    shell:
        "python3 {input.script:q} table {input.candidates:q} {input.logs:q}"
        " --benchmarks {input.benchmarks:q} --rule {params.rule} --network {params.network}"
        " {params.direction}"
        " -o {output.table:q} --chosen {output.chosen:q}"


rule test_fold_list:
    """The ids of test fold {fold} of the training list (used by -np chains)."""
    input:
        train=rules.database.output.train,
        script=ancient(TUNING),
    output:
        "final/fold{fold}.test.prl",
    params:
        folds=FINAL_FOLDS,
        np=int(config["final_np"]),
    threads: 1
    resources:
        mem_mb=200,
        runtime=5,
    shell:
        "if [ {params.np} -gt 0 ]; then head -n $((3 + {params.np})) {input.train:q}"
        " > {output:q}.in; else cp {input.train:q} {output:q}.in; fi"
        " && python3 {input.script:q} testfold {output:q}.in --fold {wildcards.fold}"
        " --folds {params.folds} -o {output:q} && rm -f {output:q}.in"


# One prediction of one network: a final network on its own test fold
# (final/<member>.test, for calibration) or on the held-out chains
# (final/<member>.heldout), or a size run on the held-out chains (sizes/n<n>).
PREDICT_RUN = r"final/fold\d+_seed\d+\.(test|heldout)|sizes/n\d+"


def predict_run(wildcards):
    """(id list, weights file, program options) of a prediction."""
    run = wildcards.run
    if run.endswith(".test"):
        member = run[:-len(".test")]
        fold = member.split("/")[1][len("fold"):].split("_seed")[0]
        return f"final/fold{fold}.test.prl", f"{member}.wei", [*FILTER_FLAG, "-po", str(MODE)]
    weights = run[:-len(".heldout")] + ".wei" if run.endswith(".heldout") else run + ".wei"
    return rules.database.output.heldout, weights, [
        "-np", str(int(config["heldout_np"])), *FILTER_FLAG, "-po", str(MODE)]


rule predict:
    """Records of one network (see PREDICT_RUN) through the job runner
    (scripts/predict_job.py): they take their name only when the program
    ended with status 0; a refusal names the job, the ids and the weights."""
    input:
        ids=lambda wildcards: predict_run(wildcards)[0],
        weights=lambda wildcards: predict_run(wildcards)[1],
        filter=lambda wildcards: predict_run(wildcards)[1] + ".filter" if FILTER else [],
        program=ancient(PROGRAM),
        script=ancient(PREDICT_JOB),
    output:
        pred="{run}.pred",
        err="{run}.err",
        record="jobs/{run}.pred.tsv",
    wildcard_constraints:
        run=PREDICT_RUN,
    params:
        options=lambda wildcards: predict_run(wildcards)[2],
        job=lambda wildcards: "predict_" + wildcards.run.replace("/", "_"),
        lock="locks/{run}.pred.lock",
        log="logs/{run}.pred.txt",
    threads: 1
    resources:
        mem_mb=int(config["final_mem_mb"]),
        runtime=30,
        slurm_extra=lambda wildcards: cluster_check.slurm_extra(
            SNAKEMAKE_VERSION, "predict_" + wildcards.run.replace("/", "_")),
    shell:
        "python3 {input.script:q} --program {input.program:q} --ids {input.ids:q}"
        " --weights {input.weights:q} --records {output.pred:q} --errors {output.err:q}"
        " --job {params.job:q} --lock {params.lock:q} --log {params.log:q}"
        " --record {output.record:q} -- {params.options:q}"


rule ensemble:
    """The held-out chains predicted by every final network (and any extra
    weights files of the configuration), averaged with -aw; -dw sizes each
    network anew, so extra networks may differ in window and hidden sizes."""
    input:
        weights=expand("final/{member}.wei", member=MEMBERS),
        extra=EXTRA,
        heldout=rules.database.output.heldout,
        program=ancient(PROGRAM),
        script=ancient(PREDICT_JOB),
    output:
        weights_list="final/weights.list",
        pred="final/heldout.pred",
        err="final/heldout.err",
        record="jobs/final/heldout.pred.tsv",
    params:
        lock="locks/final/heldout.pred.lock",
        options=["-np", str(int(config["heldout_np"])), "-dw", *FILTER_FLAG, "-po", str(MODE)],
    threads: 1
    resources:
        mem_mb=int(config["final_mem_mb"]),
        runtime=60,
    shell:
        "python3 {input.script:q} --program {input.program:q} --ids {input.heldout:q}"
        " --records {output.pred:q} --errors {output.err:q} --job ensemble"
        " --lock {params.lock:q} --record {output.record:q}"
        " --weights-list {output.weights_list:q} --ensemble {input.weights:q} {input.extra:q}"
        " -- {params.options:q}"


rule score:
    """Scores of a prediction, as TSV and text: for -po 2 accuracy, segment
    overlap, per-class scores and calibration; for -po 1 the errors and
    correlations (and two states split at an accessibility of 0.25)."""
    input:
        pred="{name}.pred",
        tool=SCORE,
        db=rules.database.output.db,
        heldout=rules.database.output.heldout,
    output:
        tsv="{name}.score.tsv",
        text="{name}.score.txt",
    wildcard_constraints:
        name=r"final/heldout|sizes/n\d+|final/fold\d+_seed\d+\.heldout",
    threads: 1
    resources:
        mem_mb=500,
        runtime=10,
    params:
        mode=f"--mode {MODE}" + (" --two-state 0.25" if MODE == 1 else ""),
        # the records are of the first heldout_np ids of the list (0: all)
        np=int(config["heldout_np"]),
    shell:
        "python3 {input.tool:q} {params.mode} --db {input.db:q} --prl {input.heldout:q}"
        " --np {params.np} --tsv -o {output.tsv:q} {input.pred:q}"
        " && python3 {input.tool:q} {params.mode} --db {input.db:q} --prl {input.heldout:q}"
        " --np {params.np} -o {output.text:q} {input.pred:q}"


rule size_list:
    """A nested seeded sample of {n} training chains."""
    input:
        train=rules.database.output.train,
        script=ancient(TUNING),
    output:
        "sizes/n{n}.in",
    params:
        seed=SEED,
    threads: 1
    resources:
        mem_mb=200,
        runtime=5,
    shell:
        "python3 {input.script:q} sample {input.train:q} -n {wildcards.n} --seed {params.seed}"
        " -o {output:q}"


def training_chains():
    """Chains in the training list (all of them, or final_np)."""
    with open(rules.database.output.train) as handle:
        count = sum(1 for line in handle if line.strip()) - 3
    np_ = int(config["final_np"])
    return min(count, np_) if np_ > 0 else count


rule sizes:
    """Held-out accuracy against training chains: the samples, and all chains
    (the first final network), as a table and a picture."""
    input:
        samples=expand("sizes/n{n}.score.tsv", n=SIZES),
        full=f"final/{MEMBERS[0]}.heldout.score.tsv",
        train=rules.database.output.train,
        script=ancient(TUNING),
    output:
        tsv="sizes.tsv",
        svg="sizes.svg",
    threads: 1
    run:
        points = [f"{n}={path}" for n, path in zip(SIZES, input.samples)]
        points.append(f"{training_chains()}={input.full}")
        shell("python3 {input.script:q} curve {points:q} -o {output.tsv:q} --svg {output.svg:q}")
