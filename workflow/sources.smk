# The configuration's sources of the database, shared by the workflows:
# a user's sources replace the example's, and the make-db options naming them
# (ruvo2wind.workflow_config checks that the sources give the types named).
# Included after ROOT (the repository root) and the configuration file are set.


def from_root(path):
    """A path of the configuration: absolute, or relative to the repository root."""
    return path if os.path.isabs(path) else os.path.join(ROOT, path)


MAKE_DB = from_root("tools/make-db")

# The workflow's Python: the ruvo2wind package (python/ of the clone) and the
# workflow's modules (workflow/scripts), for the Snakefiles here and, through
# PYTHONPATH, for the scripts of every job.
PYTHON_PATHS = [os.path.join(ROOT, "python"), os.path.join(workflow.basedir, "scripts")]
sys.path[:0] = [path for path in PYTHON_PATHS if path not in sys.path]
os.environ["PYTHONPATH"] = os.pathsep.join(
    PYTHON_PATHS + ([os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else []))


def user_config():
    """The settings of the user's --configfile and --config, without the
    workflow's own configuration file."""
    user = getattr(workflow, "overwrite_config", None)
    if user is None:  # Snakemake 8 keeps it in the settings
        user = getattr(getattr(workflow, "config_settings", None), "overwrite_config", None)
    return user or {}


def take_user_sources(keys):
    """A user's --configfile (or --config) that names any of the source keys
    replaces the example's sources instead of being merged over them, so that
    the example's chains or tables never join the user's."""
    user = user_config()
    if any(key in user for key in keys):
        for key in keys:
            if key in user:
                config[key] = user[key]
            else:
                config.pop(key, None)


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
