"""The workflows' configurations checked before any job
(ruvo2wind.workflow_config with workflow/schemas/): the program's options
of network and fixed as an argument list, grid values as the program reads
them, values of the command line, every shipped configuration against its
schema; and a table of bad configurations given to the three workflows, each
refused with one line naming the key, status 1, no job run and nothing
written."""

import glob
import os
import shutil
import subprocess
import unittest
import warnings

from tool_fixtures import PROGRAM, SOURCE_DIR, TempDirCase
from workflow_runs import WORKFLOW, snakemake_lines

from ruvo2wind import workflow_config
from ruvo2wind.workflow_config import ConfigError

try:
    import jsonschema
    import yaml
except ImportError:  # the schema tests need them; the workflow brings its own
    jsonschema = yaml = None

SCHEMAS = os.path.join(WORKFLOW, "schemas")
HAVE_SNAKEMAKE = bool(shutil.which("snakemake")) and bool(PROGRAM)


def schema_validate(config, path):
    """What snakemake.utils.validate does (without defaults): the schema of
    path, its $refs resolved beside it."""
    import json
    import pathlib
    with open(path, encoding="utf-8") as handle:
        schema = json.load(handle)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver(pathlib.Path(path).as_uri(), schema)
        validator = jsonschema.validators.validator_for(schema)(schema, resolver=resolver)
        validator.validate(config)


class ProgramArguments(unittest.TestCase):
    def test_options_become_a_checked_argument_list(self):
        # (text of network/fixed, the argument list, or part of the refusal)
        cases = [
            ("-wi 13 -h1 25 -u 0.01 -p 0.8 -m 200 -mi 20",
             ["-wi", "13", "-h1", "25", "-u", "0.01", "-p", "0.8", "-m", "200", "-mi", "20"]),
            ("", []), (None, []), ("  -ng  -a '0.2' ", ["-ng", "-a", "0.2"]),
            ("-gf 2 -gm 1 -wo 3", ["-gf", "2", "-gm", "1", "-wo", "3"]),
            ('"; touch X #"', "'; touch X #': a word that is no option"),
            ("; touch X #", "';': a word that is no option"),
            ("-wi 5 $(touch X)", "'$(touch': a word that is no option"),
            ("-wi 5 extra", "'extra': a word that is no option"),
            ("-wi '5", "No closing quotation"),
            ("-zz 3", "'-zz': not an option of the program"),
            ("-so", "'-so': not an option of the program"),
            ("-wi", "-wi needs a value"),
            ("-wi 0", "-wi 0: the input window is at least 1"),
            ("-h1 1000001", "-h1 1000001: the hidden layer 1 is at most 1000000"),
            ("-wi 2.5", "-wi 2.5: expected an integer"),
            ("-u -0.01", "a value starting with '-' is read as an option"),
            ("-u nan", "-u nan: expected a finite real number"),
            ("-u 0,01", "-u 0,01: expected a finite real number"),
            ("-m 0", "-m 0: the number of epochs is at least 1"),
            ("-a 1e-7", "-a 1e-7: the weights file holds the activation parameter"),
            ("-m 3 -m 4", "-m given twice"),
            (3, "3 is not a text of program options"),
        ]
        # Every option a training run of the workflows gets from the workflow.
        for option in ("-l", "-d", "-owf", "-wf", "-cv", "-f", "-r", "-np", "-po", "-nf", "-sv",
                       "-gi", "-go", "-df", "-pr1", "-prl", "-aw", "-dw", "-h"):
            cases.append((f"-wi 5 {option} 1", f"{option}: set by the workflow, not here"))
        for text, expected in cases:
            with self.subTest(text=text):
                if isinstance(expected, list):
                    self.assertEqual(workflow_config.program_arguments({"network": text},
                                                                       "network"), expected)
                else:
                    with self.assertRaises(ConfigError) as refused:
                        workflow_config.program_arguments({"network": text}, "network")
                    self.assertTrue(str(refused.exception).startswith("config network: "))
                    self.assertIn(expected, str(refused.exception))
                    self.assertNotIn("\n", str(refused.exception))

    def test_fixed_options_may_not_be_varied_by_the_grid(self):
        with self.assertRaisesRegex(ConfigError, r"^config fixed: -u: varied by grid"):
            workflow_config.program_arguments({"fixed": "-a 0.2 -u 0.1"}, "fixed",
                                              varied=("wi", "u"))
        self.assertEqual(workflow_config.program_arguments({"fixed": "-a 0.2"}, "fixed",
                                                           varied=("wi", "u")), ["-a", "0.2"])

    def test_grid_values_as_the_program_reads_them(self):
        # (grid, part of the refusal or None)
        cases = [({"wi": [5, 7], "u": [0.01, 1e-05], "p": [0]}, None),
                 ({"u": [float("nan")]}, "grid.u: -u nan: expected a finite real number"),
                 ({"u": [float("inf")]}, "grid.u: -u inf: expected a finite real number"),
                 ({"u": [-0.0]}, "grid.u: -u -0.0: a value starting with '-'"),
                 ({"p": [-0.5]}, "grid.p: -p -0.5: a value starting with '-'"),
                 ({"wi": [True]}, "grid.wi: true: the program takes whole numbers"),
                 ({"wi": [2.0]}, "grid.wi: 2.0: the program takes whole numbers"),
                 ({"u": ["fast"]}, "grid.u: 'fast': the program takes numbers"),
                 ({"wi": [5, 5]}, "grid.wi: 5 given twice"),
                 ({"u": [1, 1.0]}, "grid.u: 1 given twice"),
                 ({"m": [0]}, "grid.m: -m 0: the number of epochs is at least 1"),
                 ({"wi": []}, "grid.wi: give a list of one or more values"),
                 ({"a": [0.2]}, "grid.a: not a setting the grid varies")]
        for grid, expected in cases:
            with self.subTest(grid=grid):
                if expected is None:
                    workflow_config.grid_arguments(grid)
                    continue
                with self.assertRaises(ConfigError) as refused:
                    workflow_config.grid_arguments(grid)
                self.assertIn(expected, str(refused.exception))


@unittest.skipUnless(jsonschema and yaml, "jsonschema or PyYAML not installed")
class Schemas(TempDirCase):
    def check(self, kind, config):
        workflow_config.check(kind, config, schema_validate, SCHEMAS, SOURCE_DIR)
        return config

    def test_every_shipped_configuration_passes_its_schema(self):
        kinds = {"config.yaml": "training", "config-ci.yaml": "training",
                 "config-tune.yaml": "tuning", "config-tune-ci.yaml": "tuning",
                 "config-predict.yaml": "prediction"}
        defaults = {"training": "config.yaml", "tuning": "config-tune.yaml",
                    "prediction": "config-predict.yaml"}
        names = sorted(kinds) + ["config-predict-networks.yaml"] + sorted(
            os.path.relpath(p, WORKFLOW) for p in glob.glob(os.path.join(WORKFLOW, "models",
                                                                          "*.yaml")))
        for name in names:
            kind = kinds.get(name, "prediction" if "predict" in name else "tuning")
            with self.subTest(name):
                # A configuration file is merged over the workflow's own.
                config = {}
                for path in (defaults[kind], name):
                    with open(os.path.join(WORKFLOW, path), encoding="utf-8") as handle:
                        config.update(yaml.safe_load(handle))
                self.check(kind, config)

    def test_values_of_the_command_line_read_as_their_keys_ask(self):
        # --config gives texts, lists of texts and maps of texts.
        config = self.check("tuning", {
            **self.tune_config(), "filter": "False", "tune_folds": "3",
            "tune_fold_runs": ["1", "2"], "grid": {"wi": ["5", "7"], "u": ["0.01"]},
            "fixed": "-a 0.2", "sizes": ["24"]})
        self.assertIs(config["filter"], False)
        self.assertEqual((config["tune_folds"], config["tune_fold_runs"]), (3, [1, 2]))
        self.assertEqual(config["grid"], {"wi": [5, 7], "u": [0.01]})
        self.assertEqual(config["sizes"], [24])
        self.assertEqual(config["fixed"], "-a 0.2", "a text stays a text")

    def tune_config(self):
        with open(os.path.join(WORKFLOW, "config-tune-ci.yaml"), encoding="utf-8") as handle:
            return yaml.safe_load(handle)

    def test_refusals_name_the_key_in_one_line(self):
        train, heldout = self.write("train.ids", "a\nb\n# c\nc\n"), self.write("held.ids", "d\nc\n")
        # (changes to the tuning CI settings, the line)
        cases = [
            ({"filter": "no"}, "config filter: 'no' is not of type boolean"),
            ({"filter": "yes"}, "config filter: 'yes' is not of type boolean"),
            ({"tune_folds": "two"}, "config tune_folds: 'two' is not of type integer"),
            ({"tune_folds": 1}, "config tune_folds: 1 is less than the minimum of 2"),
            ({"random": -1}, "config random: -1 is less than the minimum of 0"),
            ({"final_np": -3}, "config final_np: -3 is less than the minimum of 0"),
            ({"grid": {"u": [-0.01]}}, "config grid.u: -0.01 (item 1) is less than the minimum "
                                       "of 0"),
            ({"grid": {"u": [float("nan")]}}, "config grid.u: -u nan: expected a finite real"),
            ({"grid": {"wi": [True]}}, "config grid.wi: true (item 1) is not of type integer"),
            ({"grid": {"wi": [5, 5]}}, "config grid.wi: [5, 5] gives a value twice"),
            ({"grid": {"wx": [5]}}, "config grid.wx: not one of the settings of grid"),
            ({"rule": "median"}, "config rule: 'median' is not one of 'best_mean', "
                                 "'smallest_within_sd'"),
            ({"mode": 3}, "config mode: 3 is not one of 0, 1, 2"),
            ({"tune_fold_runs": [1, 4]}, "config tune_fold_runs: fold 4 is beyond tune_folds (3)"),
            ({"final_seeds": []}, "config final_seeds: [] is empty"),
            ({"final_seeds": [1, 1]}, "config final_seeds: [1, 1] gives a value twice"),
            ({"sizes": [0]}, "config sizes: 0 (item 1) is less than the minimum of 1"),
            ({"mem_mb": "lots"}, "config mem_mb: 'lots' is not of type integer"),
            ({"tune_chain": 3}, "config tune_chain: not one of this workflow's keys"),
            ({"fixed": "-cv 2"}, "config fixed: -cv: set by the workflow"),
            ({"fixed": "; touch X #"}, "config fixed: ';': a word that is no option"),
            ({"inputs": "aa phys hydro"}, "config inputs: no source gives the type hydro "
                                          "(sources give aa phys profile rsa ss)"),
            ({"outputs": ["ss8"]}, "config outputs: no source gives the type ss8"),
            ({"chains": None}, "config chains: give the sequences, as chains (a chain table) "
                               "or fasta"),
            ({"train_ids": "nowhere/train.ids"},
             f"config train_ids: {os.path.join(SOURCE_DIR, 'nowhere', 'train.ids')}: no such file"),
            ({"tune_chains": 49}, "config tune_chains: a sample of 49 chains, but train_ids "
                                  "gives 48"),
            ({"sizes": [24, 50]}, "config sizes: a sample of 50 chains, but train_ids gives 48"),
            ({"train_ids": train, "heldout_ids": heldout},
             f"config heldout_ids: {heldout}, line 2: id c is also a training id ({train}, "
             "line 4)"),
        ]
        for change, line in cases:
            with self.subTest(change=change):
                config = {**self.tune_config(), **change}
                with self.assertRaises(ConfigError) as refused:
                    self.check("tuning", config)
                self.assertTrue(str(refused.exception).startswith(line), str(refused.exception))
                self.assertNotIn("\n", str(refused.exception))
        del_key = self.tune_config()
        del del_key["grid"]
        with self.assertRaisesRegex(ConfigError, "^config grid: not given; the workflow needs it"):
            self.check("tuning", del_key)


@unittest.skipUnless(HAVE_SNAKEMAKE, "snakemake or the program not at hand")
class WorkflowsRefuseBadConfigurations(TempDirCase):
    """Each row: the workflow, its configuration file, --config settings and
    the one line it must stop with; status 1, no job run (no file X made by
    a shell), nothing written in the output folder but Snakemake's own
    records."""

    ROWS = [
        ("Snakefile", "config-ci.yaml", ["network=; touch X #"],
         "config network: ';': a word that is no option (the program would pass over it)"),
        ("Snakefile", "config-ci.yaml", ["network=-wi 5 -cv 1"],
         "config network: -cv: set by the workflow, not here"),
        ("Snakefile", "config-ci.yaml", ["network=-wi 5 -owf x.wei"],
         "config network: -owf: set by the workflow, not here"),
        ("Snakefile", "config-ci.yaml", ["network=-u -0.01"],
         "config network: -u -0.01: a value starting with '-' is read as an option"),
        ("Snakefile", "config-ci.yaml", ["filter=no"],
         "config filter: 'no' is not of type boolean"),
        ("Snakefile", "config-ci.yaml", ["folds=1"],
         "config folds: 1 is less than the minimum of 2"),
        ("Snakefile", "config-ci.yaml", ["seeds=[1,-2]"],
         "config seeds: -2 (item 2) is less than the minimum of 0"),
        ("Snakefile", "config-ci.yaml", ["heldout_ids=examples/train.ids"],
         "config heldout_ids: "),
        ("Snakefile", "config-ci.yaml", ["fold=3"], "config fold: not one of this workflow's keys"),
        ("Snakefile", "config-ci.yaml", ["inputs=[aa,phys,hydro]"],
         "config inputs: no source gives the type hydro"),
        ("tune.smk", "config-tune-ci.yaml", ["fixed=; touch X #"],
         "config fixed: ';': a word that is no option (the program would pass over it)"),
        ("tune.smk", "config-tune-ci.yaml", ["fixed=-np 10"],
         "config fixed: -np: set by the workflow, not here"),
        ("tune.smk", "config-tune-ci.yaml", ["grid={u: [-0.01]}"],
         "config grid.u: -0.01 (item 1) is less than the minimum of 0"),
        ("tune.smk", "config-tune-ci.yaml", ["grid={u: [.nan]}"],
         "config grid.u: '.nan' (item 1) is not of type number"),
        ("tune.smk", "config-tune-ci.yaml", ["grid={wi: [5, 5]}"],
         "config grid.wi: [5, 5] gives a value twice"),
        ("tune.smk", "config-tune-ci.yaml", ["final_np=-3"],
         "config final_np: -3 is less than the minimum of 0"),
        ("tune.smk", "config-tune-ci.yaml", ["tune_folds=two"],
         "config tune_folds: 'two' is not of type integer"),
        ("tune.smk", "config-tune-ci.yaml", ["random=-1"],
         "config random: -1 is less than the minimum of 0"),
        ("tune.smk", "config-tune-ci.yaml", ["filter=false", "rule=median"],
         "config rule: 'median' is not one of 'best_mean', 'smallest_within_sd'"),
        ("tune.smk", "config-tune-ci.yaml", ["heldout_ids=tests/tools/data/tune-ci-train.ids"],
         "config heldout_ids: "),
        ("predict.smk", "config-predict.yaml", ["shard_residues=-5"],
         "config shard_residues: -5 is less than the minimum of 0"),
        ("predict.smk", "config-predict-networks.yaml", ["raw=no"],
         "config raw: 'no' is not of type boolean"),
        ("predict.smk", "config-predict.yaml", ["dssp=x"],
         "config dssp: not one of this workflow's keys"),
    ]

    def test_each_configuration_is_refused_in_one_line_before_any_job(self):
        out = self.path("out")
        for snakefile, configfile, settings, line in self.ROWS:
            with self.subTest(snakefile=snakefile, settings=settings):
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                done = subprocess.run(
                    ["snakemake", "--snakefile", os.path.join(WORKFLOW, snakefile),
                     "--directory", out, "--cores", "1", "--configfile",
                     os.path.join(WORKFLOW, configfile), "--config", f"program={PROGRAM}",
                     f"out={out}", *settings], cwd=SOURCE_DIR, capture_output=True, text=True,
                    timeout=300)
                self.assertEqual(done.returncode, 1, done.stderr[-3000:])
                lines = snakemake_lines(done)
                self.assertEqual(len(lines), 1, done.stderr[-3000:])
                self.assertTrue(lines[0].startswith(line), lines[0])
                self.assertNotIn("Traceback", done.stdout + done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual([n for n in os.listdir(out) if n != ".snakemake"], [])
                self.assertFalse(os.path.exists(os.path.join(out, "X")))
                self.assertFalse(os.path.exists(os.path.join(SOURCE_DIR, "X")))


if __name__ == "__main__":
    unittest.main()
