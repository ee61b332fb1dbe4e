"""Checks of a workflow's configuration before any job runs, and the
program's options of a configuration as an argument list.

    check_or_stop(kind, config, validate, schemas, root)
        the preamble call of a workflow (kind: training, tuning, prediction):
        the configuration checked, or ONE line `config KEY: what` on standard
        error and status 1, before Snakemake builds a single job
    refuse(message)
        that one line and status 1, for the workflows' own later checks
    check(kind, config, validate, schemas, root)
        the same checks, raising ConfigError
    program_arguments(config, key, varied=())
        the options of config key `network` or `fixed` as the list of words
        the rules hand to the program (never a shell string)

The types, ranges and required keys are the workflow's JSON schema
(workflow/schemas/<kind>.schema.json), applied with Snakemake's own
snakemake.utils.validate (passed in as `validate`). Values given on
Snakemake's command line (--config) arrive as text ("3", "false", ['1', '2']):
where the schema asks for a number or a boolean, a text that spells one
exactly is read as it (true and false in any case; no other words, so
"no" is refused, not taken for true). Then the checks no schema can make:
the program's options (ruvo2wind.program_options) of `network`, `fixed`
and of every grid value, and held-out ids that are also training ids.
"""

import json
import os
import re
import shlex
import sys

from ruvo2wind import program_options
from ruvo2wind.io import ToolError

# Options a training run of the workflows gets from the workflow itself (and
# where from), or cannot use; given in `network` or `fixed` they would
# override the workflow's or fail in every job.
SET_BY_WORKFLOW = {
    "-l": "the workflow writes the list file of each run",
    "-d": "the database directory is the workflow's own (its list file names it)",
    "-owf": "the workflow names each run's weights file",
    "-wf": "runs start from random weights (a weights file to go on from is no input of the "
           "workflow)",
    "-cv": "each run's test fold is the workflow's (folds, fold runs)",
    "-f": "the test fold's fraction is the workflow's (1/folds)",
    "-r": "each run's seed is the workflow's (seeds, tune_seed)",
    "-np": "the ids used are set by train_np or final_np",
    "-po": "the output mode is the key mode",
    "-nf": "the filter network is the key filter",
    "-sv": "the runs are scored on their test folds, which the server partition leaves out",
    "-gi": "the workflow's databases (make-db) hold no global inputs (ruvo.gin)",
    "-go": "the workflow's databases (make-db) hold no global outputs (ruvo.gut)",
    "-df": "the workflow's databases (make-db) hold no degeneracy files (ruvo.dgn)",
    "-pr1": "a prediction option: the runs train",
    "-prl": "a prediction option: the runs train",
    "-aw": "a prediction option: the runs train",
    "-dw": "a prediction option: the runs train",
    "-h": "the help screen ends the run without training",
}
# The settings a tuning grid may vary: options without their dash.
GRID_KEYS = ("wi", "h1", "h2", "hf", "u", "p", "m", "mi")
KINDS = ("training", "tuning", "prediction")


class ConfigError(ToolError):
    """A configuration the workflow refuses: the key and what is wrong (a
    ToolError without a file: "config KEY: what")."""

    def __init__(self, key, what):
        super().__init__(None, None, f"config {key}: {what}")
        self.key = key


def check_or_stop(kind, config, validate, schemas, root):
    """check(), for a workflow's preamble: a refusal is one line on standard
    error and status 1, before any job (Snakemake would add its own lines
    and a traceback to an exception raised here)."""
    try:
        check(kind, config, validate, schemas, root)
    except ToolError as err:  # a ConfigError, or an id list that cannot be read
        refuse(str(err))


def refuse(message):
    """End a workflow's preamble with one line on standard error and status
    1: the refusal of a configuration, before any job."""
    sys.stdout.flush()
    sys.stderr.write(f"{message}\n")
    sys.stderr.flush()
    os._exit(1)


def check(kind, config, validate, schemas, root):
    """Every check of a configuration of the workflow `kind`; ConfigError on
    the first fault. Texts of --config are read as numbers or booleans where
    the schema asks for them (config is changed in place)."""
    if kind not in KINDS:
        raise ValueError(f"no workflow kind {kind}")
    path = os.path.join(schemas, f"{kind}.schema.json")
    schema = _load_schema(path)
    properties = schema.get("properties") or {}
    for key, value in list(config.items()):
        config[key] = from_command_line(value, properties.get(key, {}), path)
    try:
        validate(config, path)
    except Exception as err:  # Snakemake's WorkflowError holds the schema's error
        found = _validation_error(err)
        if found is None:
            raise
        raise ConfigError(*describe(found)) from None
    if kind == "training":
        program_arguments(config, "network")
    if kind == "tuning":
        program_arguments(config, "fixed", varied=tuple(config.get("grid") or {}))
        grid_arguments(config.get("grid") or {})
        for key, folds in (("tune_fold_runs", "tune_folds"), ("final_fold_runs", "final_folds")):
            outside = [f for f in config[key] if f > config[folds]]
            if outside:
                raise ConfigError(key, f"fold {outside[0]} is beyond {folds} "
                                  f"({config[folds]}): give folds of 1..{config[folds]}")
    if kind in ("training", "tuning"):
        check_sources(config)
        check_ids(config, root, kind)


# --- The schema ---------------------------------------------------------------


def _load_schema(path):
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def _resolve(schema, path):
    """(subschema, its file) with its $ref followed (to its file or one beside it)."""
    while isinstance(schema, dict) and "$ref" in schema:
        where, _, pointer = schema["$ref"].partition("#")
        if where:
            path = os.path.join(os.path.dirname(path), where)
        schema = _load_schema(path)
        for part in filter(None, pointer.split("/")):
            schema = schema[part]
    return schema, path


def _types(schema):
    types = schema.get("type", [])
    return {types} if isinstance(types, str) else set(types)


_INTEGER_TEXT = re.compile(r"[+-]?[0-9]+")
_NUMBER_TEXT = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def from_command_line(value, schema, path):
    """The value with every text that spells what its schema asks for (an
    integer, a number, true or false) read as that; $refs of the schema are
    resolved against its file, path."""
    schema, path = _resolve(schema, path)
    types = _types(schema)
    if isinstance(value, str):
        if "integer" in types and _INTEGER_TEXT.fullmatch(value):
            return int(value)
        if "number" in types and _NUMBER_TEXT.fullmatch(value):
            return float(value)
        if "boolean" in types and value.lower() in ("true", "false"):
            return value.lower() == "true"
        return value
    if isinstance(value, list) and "items" in schema:
        return [from_command_line(item, schema["items"], path) for item in value]
    if isinstance(value, dict):
        properties = schema.get("properties") or {}
        extra = schema.get("additionalProperties")
        return {key: from_command_line(item, properties.get(key, extra if isinstance(
            extra, dict) else {}), path) for key, item in value.items()}
    return value


def _validation_error(err):
    """The jsonschema ValidationError behind Snakemake's error (its cause or
    context), or err itself when it is one."""
    seen = err
    while seen is not None:
        if hasattr(seen, "validator") and hasattr(seen, "absolute_path"):
            return seen
        seen = seen.__cause__ or seen.__context__
    return None


def _shown(value):
    """A configuration value as YAML spells it."""
    if value is True or value is False:
        return "true" if value else "false"
    if value is None:
        return "null (empty)"
    return repr(value) if isinstance(value, str) else json.dumps(value)


def describe(error):
    """(key, what) of one schema error, for one line `config KEY: what`."""
    names = [str(part) for part in error.absolute_path if isinstance(part, str)]
    items = [part + 1 for part in error.absolute_path if isinstance(part, int)]
    key = ".".join(names) if names else "file"
    at = f" (item {items[-1]})" if items else ""
    instance = error.instance
    if error.validator == "required":
        missing = re.match(r"'(.*)' is a required property", error.message)
        name = missing.group(1) if missing else error.message
        return ".".join(names + [name]), "not given; the workflow needs it"
    if error.validator == "additionalProperties":
        known = sorted((error.schema.get("properties") or {}))
        extra = sorted(set(instance) - set(known))
        place = ".".join(names + [extra[0]]) if extra else key
        where = f"the settings of {key}" if names else "this workflow's keys"
        return place, f"not one of {where} ({' '.join(known)})"
    expected = error.schema.get("description")
    if error.validator == "type":
        wanted = error.validator_value
        wanted = " or ".join(wanted) if isinstance(wanted, list) else wanted
        what = f"{_shown(instance)}{at} is not of type {wanted}"
    elif error.validator == "enum":
        allowed = ", ".join(map(_shown, error.validator_value))
        what = f"{_shown(instance)}{at} is not one of {allowed}"
    elif error.validator in ("minimum", "maximum"):
        side = "less than the minimum" if error.validator == "minimum" else \
            "more than the maximum"
        what = f"{_shown(instance)}{at} is {side} of {error.validator_value}"
    elif error.validator == "uniqueItems":
        what = f"{_shown(instance)} gives a value twice"
    elif error.validator in ("minItems", "minLength"):
        what = f"{_shown(instance)} is empty"
    else:
        what = f"{' '.join(error.message.split())}{at}"
    if expected:
        what += f" (expected {expected})"
    return key, what


# --- The program's options ----------------------------------------------------------


def program_arguments(config, key, varied=()):
    """The program options of config `key` (a text as on the program's
    command line, or empty) as a list of words: split as a shell splits
    them (shlex), no shell ever reads it. Each word must be an option of the
    program's table with a value it takes for a training run; options the
    workflow sets itself (SET_BY_WORKFLOW), options the grid varies
    (`varied`, names without the dash), a word that is no option and an
    option given twice are refused (ConfigError naming the key and option)."""
    text = config.get(key)
    if text is None:
        return []
    if not isinstance(text, str):
        raise ConfigError(key, f"{_shown(text)} is not a text of program options")
    try:
        words = shlex.split(text)
    except ValueError as err:
        raise ConfigError(key, f"{text!r}: {err} (options are split as a shell splits "
                          "them)") from None
    given, at = set(), 0
    while at < len(words):
        word = words[at]
        option = program_options.OPTIONS.get(word)
        if option is None:
            what = "not an option of the program" if word.startswith("-") else \
                "a word that is no option (the program would pass over it)"
            raise ConfigError(key, f"{word!r}: {what}")
        if word in SET_BY_WORKFLOW:
            raise ConfigError(key, f"{word}: set by the workflow, not here: "
                              f"{SET_BY_WORKFLOW[word]}")
        if word[1:] in varied:
            raise ConfigError(key, f"{word}: varied by grid (grid: {word[1:]}), not fixed")
        if word in given:
            raise ConfigError(key, f"{word} given twice")
        given.add(word)
        if option.takes_value:
            if at + 1 == len(words):
                raise ConfigError(key, f"{word} needs a value")
            fault = option_fault(word, words[at + 1])
            if fault:
                raise ConfigError(key, fault)
            at += 1
        at += 1
    return words


def option_fault(name, value):
    """Why the program refuses `value` of option `name` in a training run, or None."""
    return program_options.value_fault(name, value) or program_options.training_fault(name, value)


def grid_arguments(grid):
    """Every value of a tuning grid ({key: [values]}, keys of GRID_KEYS)
    checked as the program would read it in a candidate's options (-key
    value), and no value given twice; ConfigError naming grid.key."""
    for key, values in grid.items():
        place = f"grid.{key}"
        if key not in GRID_KEYS:
            raise ConfigError(place, f"not a setting the grid varies ({' '.join(GRID_KEYS)})")
        if not isinstance(values, list) or not values:
            raise ConfigError(place, "give a list of one or more values")
        kind = program_options.OPTIONS[f"-{key}"].kind
        for value in values:
            if isinstance(value, bool) or not isinstance(value, (int, float)) or (
                    kind == "integer" and not isinstance(value, int)):
                wanted = "whole numbers" if kind == "integer" else "numbers"
                raise ConfigError(place, f"{_shown(value)}: the program takes {wanted} here")
            fault = option_fault(f"-{key}", str(value))
            if fault:
                raise ConfigError(place, fault)
        if len(set(values)) != len(values):
            twice = next(v for v in values if values.count(v) > 1)
            raise ConfigError(place, f"{_shown(twice)} given twice")


# --- Sources and ids ---------------------------------------------------------------


def given_types(config):
    """The types the configuration's sources give (as make-db makes them)."""
    types = {"aa"} | ({"phys"} if config.get("scale") else set())
    if config.get("chains") or config.get("dssp"):
        types |= {"ss", "rsa"}
    if config.get("dssp"):
        types.add("ss8")
    return types | set(config.get("tables") or {})


def check_sources(config):
    """The sequences are given, and every type inputs and outputs name has a source."""
    if not (config.get("chains") or config.get("fasta")):
        raise ConfigError("chains", "give the sequences, as chains (a chain table) or fasta")
    given = given_types(config)
    for key in ("inputs", "outputs"):
        named = config.get(key) or []
        named = named.split() if isinstance(named, str) else named
        missing = [name for name in named if name not in given]
        if missing:
            raise ConfigError(key, f"no source gives the type {missing[0]} (sources give "
                              f"{' '.join(sorted(given))}); give its table as tables: "
                              f"{{{missing[0]}: FILE}} or name other {key}")


def check_ids(config, root, kind):
    """Held-out ids take no part in training: none of them may be a training
    id. The tuning samples (tune_chains, sizes) are drawn from the training
    ids: no more than there are."""
    from ruvo2wind import make_db

    def entries(key):
        path = config[key] if os.path.isabs(config[key]) else os.path.join(root, config[key])
        if not os.path.isfile(path):
            raise ConfigError(key, f"{path}: no such file (a list of ids, one a line)")
        try:
            return make_db.id_entries(path)
        except ToolError as err:
            raise ConfigError(key, str(err)) from None

    train, heldout = entries("train_ids"), entries("heldout_ids")
    training = {chain_id: place for place, chain_id in train}
    for place, chain_id in heldout:
        if chain_id in training:
            raise ConfigError("heldout_ids", f"{place}: id {chain_id} is also a training id "
                              f"({training[chain_id]}); held-out chains take no part in "
                              "training")
    if kind == "tuning":
        for key, counts in (("tune_chains", [config["tune_chains"]]),
                            ("sizes", config.get("sizes") or [])):
            over = [n for n in counts if n > len(training)]
            if over:
                raise ConfigError(key, f"a sample of {over[0]} chains, but train_ids gives "
                                  f"{len(training)}")
