# The database of a workflow: the configuration's sources passed to
# tools/make-db, the same for the training list file and the held-out
# prediction list. Included by tune.smk after ROOT, OUT and from_root are set.

MAKE_DB = from_root("tools/make-db")

# The list file names the database directory; the program keeps 120 characters
# of it, so a long absolute path is replaced by the path from the output folder.
DATDIR = os.path.join(OUT, "db")
if len(DATDIR) > 120:
    DATDIR = "db"


def database_sources():
    """The make-db sources of the configuration, each optional: chain table,
    FASTA file, DSSP folder and per-residue tables (type name: file, or
    file:COL,COL for a subset of its columns). Returns their files (the rule's
    inputs) and the options naming them, the same for both make-db calls."""
    files, options = [], []
    if config.get("chains"):
        files.append(from_root(config["chains"]))
        options.append(files[-1])
    for key, option in (("scale", "--scale"), ("fasta", "--fasta"), ("dssp", "--dssp")):
        if config.get(key):
            files.append(from_root(config[key]))
            options += [option, files[-1]]
    if config.get("dssp") and config.get("dssp_chain"):
        options += ["--dssp-chain", str(config["dssp_chain"])]
    for name, path in (config.get("tables") or {}).items():
        table, colon, columns = str(path).partition(":")
        files.append(from_root(table))
        options += ["--table", f"{name}={files[-1]}{colon}{columns}"]
    if not (config.get("chains") or config.get("fasta")):
        raise ValueError("config: give the sequences, as chains (a chain table) or fasta")
    return files, options


def type_option(option, key):
    """make-db's option for the type names of config key (a list or a
    blank-separated text), or nothing when the key is not set."""
    value = config.get(key)
    if not value:
        return []
    return [option] + (value.split() if isinstance(value, str) else [str(v) for v in value])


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
