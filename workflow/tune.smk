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
# held-out chains take part in no choice: they are predicted only by the rules
# `ensemble`, `member_heldout` and `size_heldout`, whose results nothing reads
# but the scores.

import os
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.abspath(workflow.basedir))


configfile: os.path.join(workflow.basedir, "config-tune.yaml")


include: "sources.smk"


take_user_sources(("chains", "fasta", "dssp", "dssp_chain", "tables"))
check_named_types()

OUT = from_root(config["out"])


workdir: OUT


import tuning  # noqa: E402  (workflow/scripts, found through sources.smk)
import cluster_check  # noqa: E402  (the cluster jobs' names)
from snakemake import __version__ as SNAKEMAKE_VERSION  # noqa: E402

PROGRAM = from_root(config["program"])
SCORE = from_root("tools/score")
TUNING = os.path.join(workflow.basedir, "scripts", "tuning.py")
MODE = int(config["mode"])
FILTER_FLAG = "-nf" if bool(config["filter"]) else ""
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

for key, folds, runs in (("tune", TUNE_FOLDS, TUNE_RUNS), ("final", FINAL_FOLDS, FINAL_RUNS)):
    if folds < 2:
        raise ValueError(f"config {key}_folds: at least 2 folds are needed")
    if not runs or any(not 1 <= f <= folds for f in runs) or len(set(runs)) != len(runs):
        raise ValueError(f"config {key}_fold_runs: distinct folds of 1..{folds}")
if not SEEDS or any(s < 0 for s in SEEDS) or len(set(SEEDS)) != len(SEEDS):
    raise ValueError("config final_seeds: distinct seeds of 0 or more")
if config["rule"] not in tuning.RULES:
    raise ValueError(f"config rule: one of {', '.join(tuning.RULES)}")


def fraction(folds):
    """-f of a test fold that is 1/folds of the ids."""
    return repr(1.0 / folds)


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
if len(DATDIR) > 120:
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
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "database"),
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
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "tune_list"),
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
        with open(output[0], "w") as handle:
            handle.write(params.table)


rule tune_train:
    """Candidate {name} trained with test fold {fold} of the tuning list."""
    input:
        train=rules.tune_list.output,
        db=rules.database.output.db,
        program=ancient(PROGRAM),
    output:
        weights="tune/{name}/fold{fold}.wei",
        log="tune/{name}/fold{fold}.wei.fort.15",
    log:
        "logs/tune/{name}_fold{fold}.txt",
    benchmark:
        "benchmarks/tune/{name}_fold{fold}.tsv"
    wildcard_constraints:
        name=r"c\d+",
        fold=r"\d+",
    params:
        options=lambda w: tuning.options(CANDIDATES[NAMES.index(w.name)]),
        fraction=fraction(TUNE_FOLDS),
        seed=int(config["tune_seed"]),
        mode=MODE,
        filter=FILTER_FLAG,
        fixed=config.get("fixed") or "",
    threads: 1
    resources:
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "tune_train"),
        mem_mb=int(config["mem_mb"]),
        runtime=int(config["runtime"]),
    shell:
        # A job killed before may have left its training log (which the program
        # refuses to overwrite) and partial weights files behind.
        "rm -f {output.log:q} {output.weights:q}.part {output.weights:q}.filter.part"
        " && {input.program:q} -l {input.train:q} -cv {wildcards.fold} -f {params.fraction}"
        " -r {params.seed} -po {params.mode} {params.filter} {params.fixed} {params.options}"
        " -owf {output.weights:q} > {log:q} 2>&1"


rule tune_table:
    """Every candidate with mean and sd of its test-fold scores over the
    folds, processor time per run, and the settings chosen by the rule."""
    input:
        candidates=rules.candidates.output,
        logs=expand("tune/{name}/fold{fold}.wei.fort.15", name=NAMES, fold=TUNE_RUNS),
        benchmarks=expand("benchmarks/tune/{name}_fold{fold}.tsv", name=NAMES, fold=TUNE_RUNS),
        script=ancient(TUNING),
    output:
        table="tune.tsv",
        chosen="chosen.txt",
    params:
        rule=config["rule"],
        network="filter" if FILTER_FLAG else "main",
        direction="--lower-better" if MODE < 2 else "",
    threads: 1
    resources:
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "tune_table"),
        mem_mb=200,
        runtime=5,
    shell:
        "python3 {input.script:q} table {input.candidates:q} {input.logs:q}"
        " --benchmarks {input.benchmarks:q} --rule {params.rule} --network {params.network}"
        " {params.direction}"
        " -o {output.table:q} --chosen {output.chosen:q}"


rule final_train:
    """The chosen settings trained with test fold {fold} of all training
    chains and seed {seed}."""
    input:
        train=rules.database.output.train,
        db=rules.database.output.db,
        chosen=rules.tune_table.output.chosen,
        program=ancient(PROGRAM),
    output:
        weights="final/fold{fold}_seed{seed}.wei",
        log="final/fold{fold}_seed{seed}.wei.fort.15",
        filter=("final/fold{fold}_seed{seed}.wei.filter" if FILTER_FLAG else []),
    log:
        "logs/final/fold{fold}_seed{seed}.txt",
    benchmark:
        "benchmarks/final/fold{fold}_seed{seed}.tsv"
    wildcard_constraints:
        fold=r"\d+",
        seed=r"\d+",
    params:
        fraction=fraction(FINAL_FOLDS),
        np=int(config["final_np"]),
        mode=MODE,
        filter=FILTER_FLAG,
        fixed=config.get("fixed") or "",
    threads: 1
    resources:
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "final_train"),
        mem_mb=int(config["final_mem_mb"]),
        runtime=int(config["final_runtime"]),
    shell:
        "rm -f {output.log:q} {output.weights:q}.part {output.weights:q}.filter.part"
        " && {input.program:q} -l {input.train:q} -np {params.np} -cv {wildcards.fold}"
        " -f {params.fraction} -r {wildcards.seed} -po {params.mode} {params.filter}"
        " {params.fixed} $(cat {input.chosen:q}) -owf {output.weights:q} > {log:q} 2>&1"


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
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "test_fold_list"),
        mem_mb=200,
        runtime=5,
    shell:
        "if [ {params.np} -gt 0 ]; then head -n $((3 + {params.np})) {input.train:q}"
        " > {output:q}.in; else cp {input.train:q} {output:q}.in; fi"
        " && python3 {input.script:q} testfold {output:q}.in --fold {wildcards.fold}"
        " --folds {params.folds} -o {output:q} && rm -f {output:q}.in"


def predict(program, ids, weights, records, errors, options):
    """One prediction run; the records take their name only when it ended
    with status 0 (a refusal of the program's own ends with status 1, its
    message on standard error)."""
    partial = records + ".part"
    try:
        try:
            shell(f"{shlex.quote(program)} -prl {shlex.quote(ids)} {weights} {options}"
                  f" > {shlex.quote(partial)} 2> {shlex.quote(errors)}")
        except subprocess.CalledProcessError as failed:
            raise RuntimeError(f"prediction of {records} ended with status "
                               f"{failed.returncode}: see {errors}") from None
        os.replace(partial, records)
    finally:
        if os.path.exists(partial):
            os.unlink(partial)


rule member_test:
    """Records of one final network on its own test fold (chains that took no
    part in its training): for calibration."""
    input:
        ids="final/fold{fold}.test.prl",
        weights="final/fold{fold}_seed{seed}.wei",
        program=ancient(PROGRAM),
    output:
        pred="final/fold{fold}_seed{seed}.test.pred",
        err="final/fold{fold}_seed{seed}.test.err",
    params:
        options=f"{FILTER_FLAG} -po {MODE}",
    threads: 1
    resources:
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "member_test"),
        mem_mb=int(config["final_mem_mb"]),
        runtime=30,
    run:
        weights = f"-wf {shlex.quote(input.weights)}"
        predict(input.program, input.ids, weights, output.pred, output.err, params.options)


rule member_heldout:
    """Records of one final network on the held-out chains."""
    input:
        ids=rules.database.output.heldout,
        weights="final/{member}.wei",
        program=ancient(PROGRAM),
    output:
        pred="final/{member}.heldout.pred",
        err="final/{member}.heldout.err",
    params:
        options=f"-np {int(config['heldout_np'])} {FILTER_FLAG} -po {MODE}",
    threads: 1
    resources:
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "member_heldout"),
        mem_mb=int(config["final_mem_mb"]),
        runtime=30,
    run:
        weights = f"-wf {shlex.quote(input.weights)}"
        predict(input.program, input.ids, weights, output.pred, output.err, params.options)


rule ensemble:
    """The held-out chains predicted by every final network (and any extra
    weights files of the configuration), averaged with -aw; -dw sizes each
    network anew, so extra networks may differ in window and hidden sizes."""
    input:
        weights=expand("final/{member}.wei", member=MEMBERS),
        extra=EXTRA,
        heldout=rules.database.output.heldout,
        program=ancient(PROGRAM),
    output:
        weights_list="final/weights.list",
        pred="final/heldout.pred",
        err="final/heldout.err",
    params:
        options=f"-np {int(config['heldout_np'])} -dw {FILTER_FLAG} -po {MODE}",
    threads: 1
    resources:
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "ensemble"),
        mem_mb=int(config["final_mem_mb"]),
        runtime=60,
    run:
        # Names in double quotes: the list is read free-form, where an unquoted
        # slash would end the name.
        with open(output.weights_list, "w") as handle:
            handle.write("".join(f'"{name}"\n' for name in [*input.weights, *input.extra]))
        weights = f"-aw {shlex.quote(output.weights_list)}"
        predict(input.program, input.heldout, weights, output.pred, output.err, params.options)


rule score:
    """Scores of a prediction, as TSV and text: for -po 2 accuracy, segment
    overlap, per-class scores and calibration; for -po 1 the errors and
    correlations (and two states split at an accessibility of 0.25)."""
    input:
        pred="{name}.pred",
        tool=SCORE,
    output:
        tsv="{name}.score.tsv",
        text="{name}.score.txt",
    wildcard_constraints:
        name=r"final/heldout|sizes/n\d+|final/fold\d+_seed\d+\.heldout",
    threads: 1
    resources:
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "score"),
        mem_mb=500,
        runtime=10,
    params:
        mode=f"--mode {MODE}" + (" --two-state 0.25" if MODE == 1 else ""),
    shell:
        "python3 {input.tool:q} {params.mode} --tsv -o {output.tsv:q} {input.pred:q}"
        " && python3 {input.tool:q} {params.mode} -o {output.text:q} {input.pred:q}"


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
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "size_list"),
        mem_mb=200,
        runtime=5,
    shell:
        "python3 {input.script:q} sample {input.train:q} -n {wildcards.n} --seed {params.seed}"
        " -o {output:q}"


rule size_train:
    """The chosen settings trained on {n} training chains, as the first final
    network (its test fold and seed)."""
    input:
        train="sizes/n{n}.in",
        db=rules.database.output.db,
        chosen=rules.tune_table.output.chosen,
        program=ancient(PROGRAM),
    output:
        weights="sizes/n{n}.wei",
        log="sizes/n{n}.wei.fort.15",
    log:
        "logs/sizes/n{n}.txt",
    benchmark:
        "benchmarks/sizes/n{n}.tsv"
    params:
        fold=FINAL_RUNS[0],
        fraction=fraction(FINAL_FOLDS),
        seed=SEEDS[0],
        mode=MODE,
        filter=FILTER_FLAG,
        fixed=config.get("fixed") or "",
    threads: 1
    resources:
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "size_train"),
        mem_mb=int(config["final_mem_mb"]),
        runtime=int(config["final_runtime"]),
    shell:
        "rm -f {output.log:q} {output.weights:q}.part {output.weights:q}.filter.part"
        " && {input.program:q} -l {input.train:q} -cv {params.fold} -f {params.fraction}"
        " -r {params.seed} -po {params.mode} {params.filter} {params.fixed}"
        " $(cat {input.chosen:q}) -owf {output.weights:q} > {log:q} 2>&1"


rule size_heldout:
    input:
        ids=rules.database.output.heldout,
        weights="sizes/n{n}.wei",
        program=ancient(PROGRAM),
    output:
        pred="sizes/n{n}.pred",
        err="sizes/n{n}.err",
    params:
        options=f"-np {int(config['heldout_np'])} {FILTER_FLAG} -po {MODE}",
    threads: 1
    resources:
        slurm_extra=cluster_check.job_options(SNAKEMAKE_VERSION, "size_heldout"),
        mem_mb=int(config["final_mem_mb"]),
        runtime=30,
    run:
        weights = f"-wf {shlex.quote(input.weights)}"
        predict(input.program, input.ids, weights, output.pred, output.err, params.options)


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
