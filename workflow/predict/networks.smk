# The networks path of workflow/predict.smk: the shards predicted the way
# ruvo2wind-predict predicts its own (ruvo2wind.predict.predict_shard, the
# embedding included, in each job of shards_per_job shards), and the records
# of every network joined and turned into its formats and pictures
# (ruvo2wind.predict.finish) in the folder predictions/.

from ruvo2wind import predict as networks_predict
from ruvo2wind.io import ToolError

NETWORK_NAMES = config["networks"]
if isinstance(NETWORK_NAMES, str):
    NETWORK_NAMES = NETWORK_NAMES.split()
if not isinstance(NETWORK_NAMES, list) or not NETWORK_NAMES:
    workflow_config.refuse("config networks: give a list of shipped networks or folders holding a "
                           "network.json")
# Settings of the weights path have no meaning here.
for key in ("mode", "inputs", "tables", "scale"):
    if key in USER:
        workflow_config.refuse(f"config {key}: the networks read the sequence (and their "
                               "embeddings) alone and name their own mode; leave it out with "
                               "networks")
# A folder under the repository root (or absolute), else a shipped name.
NETWORK_NAMES = [
    from_root(str(name))
    if os.path.isfile(os.path.join(from_root(str(name)), "network.json"))
    else str(name)
    for name in NETWORK_NAMES
]
try:
    NETWORKS = networks_predict.read_networks(NETWORK_NAMES, "config networks")
except ToolError as err:
    workflow_config.refuse(str(err))
# Every file of a network, so that a network replaced in place predicts again.
NETWORK_FILES = [path for network in NETWORKS for path in networks_predict.network_files(network)]
# raw: true, uncalibrated; false the default (a boolean: workflow_config).
RAW = config.get("raw", False)
SHARD_THREADS = int(config.get("shard_threads", 1))
NETWORK_OPTIONS = sum((["--network", name] for name in NETWORK_NAMES), [])


# Light steps run where snakemake runs; the shard jobs go to the cluster.
localrules:
    all,
    shard,
    gather,


# The workflow's final outputs.
FINAL = ["predictions"]


rule predict_part:
    """A group of shards_per_job shards as one job (scripts/shard_job.py
    --network): it holds the lock of its part, unpacks the networks' weights
    into networks/ (checked against their digests) and predicts its shards one
    after the other, each in its work folder shards/<shard>/ of the part; the
    part's folder takes its name when every shard is done."""
    input:
        shards=lambda wildcards: expand("shards/{shard}.tsv", shard=parts()[wildcards.part]),
        networks=NETWORK_FILES,
        program=ancient(PROGRAM),
        script=os.path.join(JOB_SCRIPTS, "shard_job.py"),
    output:
        directory("parts/{part}"),
    wildcard_constraints:
        part=r"part\d+",
    params:
        lock="locks/{part}.lock",
        log="logs/{part}.txt",
        networks=NETWORK_OPTIONS,
        first=lambda wildcards: first_chain(wildcards.part),
        device=str(config.get("device") or "cpu"),
    threads: SHARD_THREADS
    resources:
        mem_mb=int(config["shard_mem_mb"]),
        # The time limit of one shard, for every shard of the part.
        runtime=lambda wildcards, input: int(config["shard_runtime"]) * len(input.shards),
        slurm_extra=lambda wildcards: cluster_check.slurm_extra(
            SNAKEMAKE_VERSION, f"predict_{wildcards.part}"),
    shell:
        "python3 {input.script:q} --part {output:q} --lock {params.lock:q} --log {params.log:q}"
        " {params.networks:q} --program {input.program:q} --networks-folder networks"
        " --first {params.first} --threads {threads} --device {params.device:q}"
        " {input.shards:q}"


rule gather:
    """The records of every network joined in input order, converted and
    drawn as ruvo2wind-predict does (gather.py --network)."""
    input:
        index=lambda wildcards: os.path.join(checkpoints.shard.get().output[0], "index.tsv"),
        parts=lambda wildcards: expand("parts/{part}", part=parts()),
        networks=NETWORK_FILES,
        script=os.path.join(SCRIPTS, "gather.py"),
    output:
        directory("predictions"),
    params:
        networks=NETWORK_OPTIONS,
        raw=["--raw"] if RAW else [],
    threads: 2  # convert and draw side by side
    resources:
        mem_mb=1000,
        runtime=60,
    shell:
        "python3 {input.script:q} --index {input.index:q} {params.networks:q} {params.raw}"
        " --outputs {output:q} {input.parts:q}"
