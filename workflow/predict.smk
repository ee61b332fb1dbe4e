# Prediction of any number of chains: the chains are cut into shards of about
# `shard_residues` residues, and groups of shards are predicted by cluster
# jobs, on one of two paths.
#
# weights (the default; workflow/predict/ensemble.smk): a trained ensemble;
# every shard's database is built in node-local scratch (from the shard's
# chains and the per-residue tables of the types the networks read) and
# predicted with every weights file (-aw, with -nf when the networks were
# trained with the filter); the records and, for -po 2, their converted
# formats are gathered into one output each, with a summary of the run.
#
# networks (workflow/predict/networks.smk): shipped networks or folders
# holding a network.json; every shard is predicted and the outputs are made
# as ruvo2wind-predict makes them, into predictions/.
#
#   snakemake -s workflow/predict.smk --directory out/predict --cores 2
#   snakemake -s workflow/predict.smk --directory out/predict --profile workflow/profiles/slurm
#   snakemake -s workflow/predict.smk --configfile workflow/config-predict-networks.yaml \
#       --directory out/predict-networks --cores 2
#
# See workflow/README.md. Settings: workflow/config-predict.yaml (weights),
# workflow/config-predict-networks.yaml (networks).

import os


configfile: os.path.join(workflow.basedir, "config-predict.yaml")


include: "preamble.smk"


from ruvo2wind import jobs  # the job runner, for the onstart below


# The chains and their tables come from the user alone when the user names any.
take_user_sources(("chains", "fasta", "tables"))
# The configuration checked before any job: workflow/schemas/prediction.schema.json
# with Snakemake's validate.
from snakemake.utils import validate
from ruvo2wind import workflow_config

workflow_config.check_or_stop("prediction", config, validate,
                              os.path.join(workflow.basedir, "schemas"), ROOT)

OUT = from_root(config["out"])


workdir: OUT


PROGRAM = from_root(config["program"])
CONVERT = from_root("tools/convert")
SCRIPTS = os.path.join(workflow.basedir, "predict")
JOB_SCRIPTS = os.path.join(workflow.basedir, "scripts")
SHARD_RESIDUES = int(config["shard_residues"])
SHARDS_PER_JOB = int(config.get("shards_per_job", 10))
# The chains: a chain table or a FASTA file, under the key chains or fasta.
SEQUENCE_KEYS = [key for key in ("chains", "fasta") if config.get(key)]
if len(SEQUENCE_KEYS) != 1:
    workflow_config.refuse("config chains: give the chains to predict as chains (a chain table or "
                           "FASTA) or fasta, one of them")
CHAINS = from_root(config[SEQUENCE_KEYS[0]])
def shard_index():
    """[(shard, chains)] of the shards cut by the checkpoint, in input order."""
    folder = checkpoints.shard.get().output[0]
    with open(os.path.join(folder, "index.tsv")) as handle:
        return [(line.split("\t")[0], int(line.split("\t")[1]))
                for line in handle.read().splitlines()[1:] if not line.startswith("#")]


def shard_names():
    """The shards cut by the checkpoint, in input order."""
    return [name for name, _ in shard_index()]


def parts():
    """{part: its shards}: shards_per_job shards in input order per job."""
    names = shard_names()
    return {f"part{start // SHARDS_PER_JOB + 1:06d}": names[start:start + SHARDS_PER_JOB]
            for start in range(0, len(names), SHARDS_PER_JOB)}


def first_chain(part):
    """The number (from 1) in the input of the first chain of a part."""
    shards = shard_index()
    start = (int(part[len("part"):]) - 1) * SHARDS_PER_JOB
    return 1 + sum(chains for _, chains in shards[:start])


# The path: with networks (shipped networks or folders holding a
# network.json), every shard is predicted as ruvo2wind-predict predicts it and
# the outputs are those of ruvo2wind-predict (workflow/predict/networks.smk);
# else the ensemble of weights files (workflow/predict/ensemble.smk).
USER = user_config()
if "networks" in USER:
    if "weights" in USER:
        workflow_config.refuse("config networks and weights: give one of them (networks: shipped "
                               "networks or their folders; weights: an ensemble's weights files)")
    config.pop("weights", None)
if "networks" in config:


    include: "predict/networks.smk"


else:


    include: "predict/ensemble.smk"


# shard_residues 0: the shards sized as ruvo2wind-predict sizes its own, the
# program's data set of the widest weights within its memory budget.
if SHARD_RESIDUES == 0:
    import ruvo2wind.predict
    import ruvo2wind.records

    SHARD_RESIDUES = ruvo2wind.predict.residues_per_shard(max(
        ruvo2wind.records.read_weights_header(path).sizes["nip"]
        for path in ([n.packed for n in NETWORKS] if "networks" in config else WEIGHTS)))


# Before the first job: end the jobs of an interrupted run that still go on
# (they hold locks/), so that no job here waits for one holding its allocation.
onstart:
    jobs.end_leftover_jobs("locks", print)


rule all:
    input:
        FINAL,

checkpoint shard:
    """The chains cut into shards of at most shard_residues residues."""
    input:
        chains=CHAINS,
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
