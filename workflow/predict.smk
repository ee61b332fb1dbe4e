# Prediction of any number of chains with a trained ensemble: the chains are
# cut into shards of about `shard_residues` residues; every shard is one
# single-threaded job that builds its database in node-local scratch, predicts
# it with every weights file of the ensemble (-aw, with -nf when the networks
# were trained with the filter), writes its records and removes the scratch;
# the records are then gathered into one file, with a summary of the run.
#
#   snakemake -s workflow/predict.smk --directory out/predict --cores 2
#   snakemake -s workflow/predict.smk --directory out/predict --profile workflow/profiles/slurm
#
# See workflow/README.md. Settings: workflow/config-predict.yaml.

import glob
import os

ROOT = os.path.dirname(os.path.abspath(workflow.basedir))


configfile: os.path.join(workflow.basedir, "config-predict.yaml")


def from_root(path):
    """A path of the configuration: absolute, or relative to the repository root."""
    return path if os.path.isabs(path) else os.path.join(ROOT, path)


OUT = from_root(config["out"])


workdir: OUT


PROGRAM = from_root(config["program"])
MAKE_DB = from_root("tools/make-db")
SCRIPTS = os.path.join(workflow.basedir, "predict")
MODE = int(config["mode"])
SHARD_RESIDUES = int(config["shard_residues"])
if SHARD_RESIDUES < 1:
    raise ValueError("config shard_residues: give a positive number of residues")
if MODE not in (0, 1, 2):
    raise ValueError("config mode: 0, 1 or 2")

patterns = config["weights"] if isinstance(config["weights"], list) else [config["weights"]]
WEIGHTS = []
for pattern in patterns:
    found = sorted(glob.glob(from_root(pattern)))
    if not found:
        raise ValueError(f"config weights: no weights file matches {pattern}")
    WEIGHTS += [os.path.abspath(name) for name in found if name not in WEIGHTS]
# The filter networks are applied when every weights file has one beside it.
FILTERED = [os.path.isfile(name + ".filter") for name in WEIGHTS]
if any(FILTERED) and not all(FILTERED):
    raise ValueError("config weights: some weights files have a .filter companion and some "
                     "have not; an ensemble applies the filter to all or to none")
FILTER = all(FILTERED)
# The program keeps 3600 characters of a name in the -aw list.
for name in WEIGHTS:
    if len(name) > 3600 or '"' in name:
        raise ValueError(f"config weights: {name}: a name of the -aw list must be at most "
                         "3600 characters without double quotes")


def shard_names(wildcards):
    """The shards cut by the checkpoint, in input order."""
    folder = checkpoints.shard.get().output[0]
    with open(os.path.join(folder, "index.tsv")) as handle:
        return [line.split("\t")[0] for line in handle.read().splitlines()[1:]
                if not line.startswith("#")]


localrules:
    all,
    weights_list,


rule all:
    input:
        "predictions.pred",
        "summary.tsv",


checkpoint shard:
    """The chains cut into shards of at most shard_residues residues."""
    input:
        chains=from_root(config["chains"]),
        script=os.path.join(SCRIPTS, "shard.py"),
    output:
        directory("shards"),
    params:
        residues=SHARD_RESIDUES,
    threads: 1
    resources:
        mem_mb=500,
        runtime=60,
    shell:
        "python3 {input.script:q} {input.chains:q} {params.residues} {output:q}"


rule weights_list:
    """The ensemble's weights files for -aw, absolute and in double quotes (the
    program reads the list free-form, where an unquoted slash ends a name)."""
    output:
        "weights.list",
    params:
        names=WEIGHTS,
    run:
        with open(output[0], "w") as handle:
            handle.write("".join(f'"{name}"\n' for name in params.names))


rule predict_shard:
    """One shard: database in node-local scratch, ensemble prediction, records."""
    input:
        shard="shards/{shard}.tsv",
        weights_list="weights.list",
        weights=WEIGHTS,
        filters=[name + ".filter" for name in WEIGHTS] if FILTER else [],
        program=ancient(PROGRAM),
        scale=from_root(config["scale"]),
        script=os.path.join(SCRIPTS, "predict_shard.py"),
    output:
        records="records/{shard}.pred",
        timing="timing/{shard}.tsv",
    log:
        "logs/{shard}.err",
    wildcard_constraints:
        shard=r"shard\d+",
    params:
        filter="--filter" if FILTER else "",
        mode=MODE,
        scratch=config.get("scratch") or "",
        make_db=MAKE_DB,
    threads: 1
    resources:
        mem_mb=int(config["shard_mem_mb"]),
        runtime=int(config["shard_runtime"]),
    shell:
        "python3 {input.script:q} --shard {input.shard:q} --program {input.program:q}"
        " --weights {input.weights_list:q} --mode {params.mode} {params.filter}"
        " --scale {input.scale:q} --make-db {params.make_db:q} --scratch {params.scratch:q}"
        " --records {output.records:q} --errors {log:q} --timing {output.timing:q}"


rule gather:
    """Every shard's records in input order, and the run's summary."""
    input:
        index=lambda wildcards: os.path.join(checkpoints.shard.get().output[0], "index.tsv"),
        records=lambda wildcards: expand("records/{shard}.pred", shard=shard_names(wildcards)),
        timing=lambda wildcards: expand("timing/{shard}.tsv", shard=shard_names(wildcards)),
        script=os.path.join(SCRIPTS, "gather.py"),
    output:
        pred="predictions.pred",
        summary="summary.tsv",
    threads: 1
    resources:
        mem_mb=500,
        runtime=60,
    shell:
        "python3 {input.script:q} {input.index:q} records timing {output.pred:q} {output.summary:q}"
