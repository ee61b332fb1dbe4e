# The weights path of workflow/predict.smk: an ensemble of weights files
# (-aw) with the per-residue tables of the types they read; every shard job
# runs workflow/predict/predict_shard.py per shard, and gather.py joins the
# records (and, for -po 2, their converted formats) and writes the summary.

import glob

import ruvo2wind.io
import ruvo2wind.records
from ruvo2wind import jobs

MODE = int(config["mode"])

patterns = config["weights"] if isinstance(config["weights"], list) else [config["weights"]]
WEIGHTS = []
for pattern in patterns:
    found = sorted(glob.glob(from_root(pattern)))
    if not found:
        workflow_config.refuse(f"config weights: no weights file matches {pattern}")
    WEIGHTS += [os.path.abspath(name) for name in found if name not in WEIGHTS]
# The filter networks are applied when every weights file has one beside it.
FILTERED = [os.path.isfile(name + ".filter") for name in WEIGHTS]
if any(FILTERED) and not all(FILTERED):
    workflow_config.refuse("config weights: some weights files have a .filter companion and some "
                           "have not; an ensemble applies the filter to all or to none")
FILTER = all(FILTERED)
# The networks' input and output types, from the weights files' headers: every
# file of the ensemble must read the same types, in the same order.
TYPES = {}
for name in WEIGHTS:
    try:
        TYPES[name] = ruvo2wind.records.read_weights_types(name)
    except (OSError, ruvo2wind.io.ToolError) as err:
        workflow_config.refuse(f"config weights: {err}")
INPUTS, OUTPUTS = TYPES[WEIGHTS[0]]
for name in WEIGHTS[1:]:
    if TYPES[name] != (INPUTS, OUTPUTS):
        workflow_config.refuse(f"config weights: {name} reads the types "
                               f"{' '.join(TYPES[name][0])} -> {' '.join(TYPES[name][1])}, "
                               f"{WEIGHTS[0]} reads {' '.join(INPUTS)} -> {' '.join(OUTPUTS)}; "
                               "an ensemble's networks read the same types")
if config.get("inputs"):
    given = config["inputs"]
    given = given.split() if isinstance(given, str) else [str(v) for v in given]
    if given != INPUTS:
        workflow_config.refuse(f"config inputs: {' '.join(given)}, but the weights files "
                               f"read {' '.join(INPUTS)} (leave inputs out to take them from "
                               "the weights)")
# Per-residue tables (type name: file, or file:COL,COL) of the types the
# networks read; the chain table gives aa and phys (and the placeholder ss and
# rsa targets).
TABLE_FILES, TABLE_OPTIONS = [], []
for type_name, path in (config.get("tables") or {}).items():
    if type_name in INPUTS or type_name in OUTPUTS:
        table, colon, columns = str(path).partition(":")
        TABLE_FILES.append(from_root(table))
        TABLE_OPTIONS.append(f"{type_name}={TABLE_FILES[-1]}{colon}{columns}")
# The types a shard's chain table gives; every other type needs a table.
CHAIN_TABLE_TYPES = ("aa", "phys", "ss", "rsa")
for type_name in INPUTS + OUTPUTS:
    if type_name not in CHAIN_TABLE_TYPES and type_name not in (config.get("tables") or {}):
        workflow_config.refuse(f"config tables: the weights files read the type {type_name}; give "
                               f"its per-residue table as tables: {{{type_name}: FILE}}")
FORMATS = MODE == 2
try:
    WEIGHTS_LIST = jobs.weights_list_text(WEIGHTS, "config weights")
except ruvo2wind.io.ToolError as err:
    workflow_config.refuse(str(err))


# Light steps run where snakemake runs; the shard jobs go to the cluster.
localrules:
    all,
    shard,
    weights_list,
    gather,


# The workflow's final outputs.
FINAL = ["predictions.pred", "summary.tsv"] + (["formats"] if FORMATS else [])


rule weights_list:
    """The ensemble's weights files for -aw, absolute and in double quotes (the
    program reads the list free-form, where an unquoted slash ends a name)."""
    output:
        "weights.list",
    params:
        text=WEIGHTS_LIST,
    run:
        ruvo2wind.io.write_text(output[0], params.text)


rule predict_part:
    """A group of shards_per_job shards as one job (scripts/shard_job.py): it
    holds the lock of its part for its whole life and predicts its shards one
    after the other, each with predict/predict_shard.py (database in node-local
    scratch, ensemble prediction, records and their converted formats); the
    part's folder takes its name when every shard is done."""
    input:
        shards=lambda wildcards: expand("shards/{shard}.tsv", shard=parts()[wildcards.part]),
        tables=TABLE_FILES,
        weights_list="weights.list",
        weights=WEIGHTS,
        filters=[name + ".filter" for name in WEIGHTS] if FILTER else [],
        program=ancient(PROGRAM),
        scale=from_root(config["scale"]),
        script=os.path.join(JOB_SCRIPTS, "shard_job.py"),
        shard_script=os.path.join(SCRIPTS, "predict_shard.py"),
    output:
        directory("parts/{part}"),
    wildcard_constraints:
        part=r"part\d+",
    params:
        lock="locks/{part}.lock",
        log="logs/{part}.txt",
        filter="--filter" if FILTER else "",
        mode=MODE,
        scratch=config.get("scratch") or "",
        make_db=MAKE_DB,
        tables=sum((["--table", option] for option in TABLE_OPTIONS), []),
        types=["--inputs", *INPUTS, "--outputs", *OUTPUTS],
        formats=["--formats"] if FORMATS else [],
        convert=["--convert", CONVERT] if FORMATS else [],
    threads: 1
    resources:
        mem_mb=int(config["shard_mem_mb"]),
        # The time limit of one shard, for every shard of the part.
        runtime=lambda wildcards, input: int(config["shard_runtime"]) * len(input.shards),
        slurm_extra=lambda wildcards: cluster_check.slurm_extra(
            SNAKEMAKE_VERSION, f"predict_{wildcards.part}"),
    shell:
        "python3 {input.script:q} --part {output:q} --lock {params.lock:q} --log {params.log:q}"
        " --scratch={params.scratch:q} {params.formats} {input.shards:q} --"
        " --program {input.program:q} --weights {input.weights_list:q}"
        " --mode {params.mode} {params.filter} --scale {input.scale:q}"
        " --make-db {params.make_db:q} {params.tables:q} {params.types:q} {params.convert:q}"


rule gather:
    """Every shard's records and converted formats in input order, and the
    run's summary."""
    input:
        index=lambda wildcards: os.path.join(checkpoints.shard.get().output[0], "index.tsv"),
        parts=lambda wildcards: expand("parts/{part}", part=parts()),
        script=os.path.join(SCRIPTS, "gather.py"),
    output:
        pred="predictions.pred",
        summary="summary.tsv",
        **({"formats": directory("formats")} if FORMATS else {}),
    params:
        formats=lambda wildcards, output: ["--formats", output.formats] if FORMATS else [],
    threads: 1
    resources:
        mem_mb=500,
        runtime=60,
    shell:
        "python3 {input.script:q} --index {input.index:q} --out {output.pred:q}"
        " --summary {output.summary:q} {params.formats:q} {input.parts:q}"
