"""The steps of the sharded prediction on their own: cutting the chains into
shards, one shard job (with the program or a stand-in that refuses), and the
gathering."""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from input_table import BadInputTable, run_script
from tool_fixtures import PROGRAM, SOURCE_DIR, TempDirCase
from workflow_runs import HAVE_WORKFLOW, PREDICT_SNAKEFILE, SNAKEFILE, snakemake_lines

STEPS = os.path.join(SOURCE_DIR, "workflow", "predict")
SCALE = os.path.join(SOURCE_DIR, "examples", "phys_scale.tsv")


def step(name, *args):
    return subprocess.run([sys.executable, os.path.join(STEPS, name), *map(str, args)],
                          capture_output=True, text=True, timeout=300)


def table_rows(path):
    with open(path, encoding="utf-8") as handle:
        return [line.split("\t") for line in handle.read().splitlines()]


class Cutting(TempDirCase):
    TABLE = ("id\tsequence\tss3\trsa\n"
             "a\tACDE\tHHEC\t0.1,0.2,0.3,0.4\n"
             "b\tKLMNPQ\tCCCCCC\t0,0,0,0,0,0\n"
             "c\tRS\tEE\t1,1\n"
             "d\tTVWYAC\tHHHHHH\t0.5,0.5,0.5,0.5,0.5,0.5\n")

    def test_shards_hold_at_most_the_limit_in_input_order(self):
        # (limit, chains per shard): a chain longer than the limit is a shard
        # of its own; a shard closes before the chain that would overfill it.
        cases = [(100, [["a", "b", "c", "d"]]), (10, [["a", "b"], ["c", "d"]]),
                 (6, [["a"], ["b"], ["c"], ["d"]]), (3, [["a"], ["b"], ["c"], ["d"]]),
                 (8, [["a"], ["b", "c"], ["d"]])]
        table = self.write("chains.tsv", self.TABLE)
        for limit, expected in cases:
            with self.subTest(limit=limit):
                out = self.path(f"shards{limit}")
                done = step("shard.py", table, limit, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                index = table_rows(os.path.join(out, "index.tsv"))
                self.assertEqual(index[0], ["shard", "chains", "residues"])
                self.assertEqual(index[-1][0], "# seconds")
                names = [row[0] for row in index[1:-1]]
                got = [[r[0] for r in table_rows(os.path.join(out, n + ".tsv"))[1:]]
                       for n in names]
                self.assertEqual(got, expected)
                first = table_rows(os.path.join(out, names[0] + ".tsv"))
                self.assertEqual(first[0], ["id", "sequence", "ss3", "rsa"])
                self.assertEqual(first[1], ["a", "ACDE", "HHEC", "0.1,0.2,0.3,0.4"])

    def test_fasta_chains_get_placeholder_targets(self):
        fasta = self.write("chains.fa", ">x1 first chain\nACD\nEF\n\n>y2\nkl\n")
        done = step("shard.py", fasta, 1000, self.path("out"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(table_rows(self.path("out", "shard000001.tsv"))[1:],
                         [["x1", "ACDEF", "CCCCC", "0,0,0,0,0"], ["y2", "KL", "CC", "0,0"]])

    def test_fasta_letters_make_db_accepts_are_accepted(self):
        # Letters outside the 20 amino acids, lower case and a final * as
        # make-db reads them from FASTA; the shard's database is the same.
        fasta = self.write("odd.fa", "\ufeff>u1\nMuOBzJx*\n>u2\nacde\n")
        done = step("shard.py", fasta, 1000, self.path("out"))
        self.assertEqual(done.returncode, 0, done.stderr)
        rows = table_rows(self.path("out", "shard000001.tsv"))[1:]
        self.assertEqual([row[:2] for row in rows], [["u1", "MUOBZJX"], ["u2", "ACDE"]])
        for source in (["--fasta", fasta, "--inputs", "aa", "--outputs", "phys"],
                       [self.path("out", "shard000001.tsv")]):
            name = "fa" if source[0] == "--fasta" else "shard"
            made = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools", "make-db"),
                                   *source, "--scale", SCALE, "--out", self.path(name),
                                   "--prl", self.path(name + ".prl")],
                                  capture_output=True, text=True, timeout=300)
            self.assertEqual(made.returncode, 0, made.stderr)
        for type_name in ("aa", "phys"):
            self.assertEqual(self.read("fa", "u1", type_name), self.read("shard", "u1", type_name))


class CuttingBadInputs(TempDirCase, BadInputTable):
    """Faults of the input name the user's file and line; nothing is written."""

    TOOL = os.path.join(STEPS, "shard.py")
    PROG = "shard.py"

    def test_bad_inputs(self):
        files = {"twice.tsv": "id\tsequence\na\tAC\nb\tDE\na\tFG\n",
                 "fields.tsv": "id\tsequence\na\tAC\textra\n",
                 "noseq.tsv": "id\tname\na\tx\n",
                 "empty.fa": ">a\n>b\nAC\n",
                 "orphan.fa": "AC\n>a\nAC\n",
                 "none.tsv": "id\tsequence\n",
                 "gap.fa": ">a\nAC-D\n",
                 "badid.fa": ">../x\nAC\n",
                 "digit.tsv": "id\tsequence\na\tA1C\n",
                 "targets.tsv": "id\tsequence\tss3\trsa\na\tAC\tHX\t0,0\n"}
        for name, text in files.items():
            self.write(name, text)
        with open(self.path("latin1.fa"), "wb") as handle:
            handle.write(b">a caf\xe9\nAC\n")
        os.makedirs(self.path("full"))
        self.write("full/x", "")
        rows = [
            ("id given twice", ["twice.tsv", 5, "out"],
             r"twice\.tsv, line 4: id a: given twice in the table \(first on line 2\)", 1),
            ("a field too many", ["fields.tsv", 5, "out"],
             r"fields\.tsv, line 2: id a: 3 fields, the header has 2", 1),
            ("no sequence column", ["noseq.tsv", 5, "out"],
             r"noseq\.tsv, line 1: the header lacks the column\(s\) sequence", 1),
            ("FASTA record without residues", ["empty.fa", 5, "out"],
             r"empty\.fa, line 1: id a: record without residues", 1),
            ("residues before the first header", ["orphan.fa", 5, "out"],
             r"orphan\.fa, line 1: the header lacks .*a FASTA file starts with '>'", 1),
            ("no chains", ["none.tsv", 5, "out"], r"none\.tsv: the chain table has no chains", 1),
            ("a gap in a FASTA sequence", ["gap.fa", 5, "out"],
             r"gap\.fa, line 2: id a: '-' is not an amino-acid letter", 1),
            ("an id that is a path", ["badid.fa", 5, "out"],
             r"badid\.fa, line 1: id '\.\./x' holds a slash", 1),
            ("a digit in a table sequence", ["digit.tsv", 5, "out"],
             r"digit\.tsv, line 2: id a: unknown amino acid '1' at residue 2", 1),
            ("a bad ss3 state", ["targets.tsv", 5, "out"],
             r"targets\.tsv, line 2: id a: unknown ss3 state 'X' at residue 2", 1),
            ("not UTF-8", ["latin1.fa", 5, "out"], r"latin1\.fa, line 1: not UTF-8 text", 1),
            ("a device", ["/dev/zero", 5, "out"],
             r"/dev/zero: the chain table or FASTA file is a character device", 1),
            ("a folder", ["full", 5, "out"], r"full: the chain table or FASTA file is a directory",
             1),
            ("a pipe cut short", "$TOOL <(printf '>a\\nAC\\n>b\\n') 5 out",
             r"/dev/fd/\d+, line 3: id b: record without residues", 1),
            ("output folder not empty", ["twice.tsv", 5, "full"],
             r"full: exists and is not an empty folder", 1),
            ("shard size zero", ["none.tsv", 0, "out"], r"argument SHARD_RESIDUES: '0' is not", 1),
            ("shard size a word", ["none.tsv", "many", "out"],
             r"argument SHARD_RESIDUES: 'many' is not", 1),
        ]
        self.check_rows(rows)


class ShardJob(TempDirCase, BadInputTable):
    TOOL = os.path.join(STEPS, "predict_shard.py")
    PROG = "predict_shard.py"

    def setUp(self):
        super().setUp()
        os.makedirs(self.path("scratch"))
        os.makedirs(self.path("rec"))
        os.makedirs(self.path("logs"))
        self.write("shard000001.tsv", Cutting.TABLE)
        self.write("weights.list", '"none.wei"\n')

    def options(self, program, *more):
        return ["--shard", "shard000001.tsv", "--program", program, "--weights", "weights.list",
                "--mode", 2, "--scale", SCALE, "--records", "rec/s.pred",
                "--errors", self.logs("s.err"), "--timing", "s.tsv", "--scratch", "scratch",
                *more]

    def logs(self, name):
        """The program's messages go outside the work folder the table checks."""
        return os.path.join(self.tmp + "-logs", name)

    def program(self, name, text):
        path = self.write(name, "#!/bin/sh\n" + text)
        os.chmod(path, 0o755)
        return path

    def test_bad_inputs(self):
        os.makedirs(self.tmp + "-logs", exist_ok=True)
        self.addCleanup(shutil.rmtree, self.tmp + "-logs", ignore_errors=True)
        # The program reports its own refusals on standard error with status 1.
        refusing = self.program("refuse.sh", "echo ' ruvo2wind banner' >&2\n"
                                "echo ' Something wrong with database, aborting.' >&2\n"
                                "exit 1\n")
        failing = self.program("fail.sh", "echo '1 line'\nexit 3\n")
        killed = self.program("killed.sh", "echo 'a 1 A'\nkill -9 $$\n")
        origin = r"\(a local job; ids shard000001\.tsv; weights weights\.list\)"
        rows = [
            ("the program refuses", self.options(refusing),
             rf"the program ended with status 1 {origin}; it said: Something wrong with "
             r"database, aborting\. \(see .*s\.err\)$", 1),
            ("the program fails", self.options(failing),
             rf"the program ended with status 3 {origin} \(see .*s\.err\)$", 1),
            ("the program is killed", self.options(killed),
             rf"the program was ended by signal 9 {origin} \(see .*s\.err\)$", 1),
            ("a table make-db refuses", self.options(refusing, "--table", "p=none.tsv"),
             r"shard000001\.tsv: building the database failed: make-db: none\.tsv: cannot read "
             r"the table", 1),
            ("no such shard", self.options(refusing)[:1] + ["absent.tsv"] +
             self.options(refusing)[2:],
             r"absent\.tsv: cannot read the chain table: No such file", 1),
            ("formats of another mode", self.options(refusing, "--formats", "f")[:7] + ["1"] +
             self.options(refusing, "--formats", "f")[8:],
             r"--formats: the formats are converted from -po 2 records only", 1),
        ]
        self.check_rows(rows)

    @unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), "program not built")
    def test_a_database_the_program_cannot_read_is_reported(self):
        os.makedirs(self.tmp + "-logs", exist_ok=True)
        self.addCleanup(shutil.rmtree, self.tmp + "-logs", ignore_errors=True)
        done = run_script(self.TOOL, self.options(PROGRAM), self.tmp)
        self.assertEqual(done.returncode, 1)
        self.assertIn("see " + self.logs("s.err"), done.stderr)
        self.assertEqual(os.listdir(self.path("scratch")), [])

    def test_sigterm_ends_the_program_and_removes_scratch_and_records(self):
        os.makedirs(self.tmp + "-logs", exist_ok=True)
        self.addCleanup(shutil.rmtree, self.tmp + "-logs", ignore_errors=True)
        pid_file = self.path("program.pid")
        slow = self.program("slow.sh", f"echo $$ > {pid_file}\necho 'a 1 A'\nexec sleep 120\n")
        job = subprocess.Popen([sys.executable, self.TOOL, *map(str, self.options(slow))],
                               cwd=self.tmp, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 120
        while not os.path.exists(pid_file) or not self.read("program.pid").strip():
            self.assertLess(time.monotonic(), deadline, "the program did not start")
            self.assertIsNone(job.poll())
            time.sleep(0.05)
        program = int(self.read("program.pid"))
        self.assertEqual(len(os.listdir(self.path("scratch"))), 1)  # the scratch database
        self.assertEqual(len(os.listdir(self.path("rec"))), 1)  # the partial records
        job.send_signal(signal.SIGTERM)
        _, err = job.communicate(timeout=60)
        self.assertEqual(job.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(err, "predict_shard.py: stopped by SIGTERM\n")
        self.assertEqual(os.listdir(self.path("scratch")), [])
        self.assertEqual(os.listdir(self.path("rec")), [])
        self.assertFalse(os.path.exists(self.path("s.tsv")))
        with self.assertRaises(ProcessLookupError):
            os.kill(program, 0)


def weights_header(inputs):
    """The four header records of a weights file whose networks read inputs."""
    return (f'"db"\n{" ".join(inputs)} \nss \n' + "".join(f"{v:12d}" for v in
            (13, 28, 25, 15, 3, 1, 0, 0, 1)) + f"{1.0:14.5f}\n0.1\n")


@unittest.skipUnless(HAVE_WORKFLOW, "snakemake or the program not at hand")
class UserConfiguration(TempDirCase):
    """A --configfile that names sources replaces the example's (dry runs)."""

    def dry_run(self, snakefile, config):
        path = self.write("user.yaml", config + f"out: {self.path('out')}\nprogram: {PROGRAM}\n")
        return subprocess.run(["snakemake", "-s", snakefile, "--configfile", path, "-n", "-p",
                               "--cores", "1"], cwd=self.tmp, capture_output=True, text=True,
                              timeout=300)

    def test_fasta_alone_replaces_the_examples_chains_and_tables(self):
        self.write("my.fa", ">q1\nMKVuA*\n")
        for inputs, fine in ((["aa", "phys"], True), (["aa", "phys", "profile"], False)):
            with self.subTest(inputs=inputs):
                self.write("p.wei", weights_header(inputs))
                done = self.dry_run(PREDICT_SNAKEFILE, f"fasta: {self.path('my.fa')}\n"
                                    f"weights: [{self.path('p.wei')}]\n")
                if fine:
                    self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                    self.assertIn(self.path("my.fa"), done.stdout)
                    self.assertNotIn("examples/chains.tsv", done.stdout)
                    self.assertNotIn("profiles.tsv.gz", done.stdout)
                else:
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(len(snakemake_lines(done)), 1, done.stderr)
                    self.assertIn("config tables: the weights files read the type profile; "
                                  "give its per-residue table", done.stdout + done.stderr)
                    self.assertNotIn("rule shard", done.stdout)

    def test_training_with_a_type_no_source_gives_stops_before_any_job(self):
        self.write("my.fa", ">q1\nMKV\n")
        done = self.dry_run(SNAKEFILE, f"fasta: {self.path('my.fa')}\n")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(snakemake_lines(done)), 1, done.stderr)
        self.assertIn("config inputs: no source gives the type profile", done.stdout + done.stderr)
        self.assertNotIn("rule database", done.stdout)


class Gathering(TempDirCase):
    # Two jobs' parts: shard000001 in part1 (a job of 4 s on 1 core, peak
    # 30 MB), shard000002 in part2 (6 s on 2 cores, peak 50 MB).
    PARTS = {"part1": ("shard000001", "job\thost\tcores\tjob_seconds\tpeak_rss_kb\tshards\n"
                       "11\tn1\t1\t4.0\t30720\t1\n"),
             "part2": ("shard000002", "job\thost\tcores\tjob_seconds\tpeak_rss_kb\tshards\n"
                       "12\tn2\t2\t6.0\t51200\t1\n")}

    def setUp(self):
        super().setUp()
        self.write("index.tsv", "shard\tchains\tresidues\nshard000001\t1\t2\nshard000002\t2\t1\n"
                   "# seconds\t0.5\n")
        for part, (_, record) in self.PARTS.items():
            for folder in ("records", "timing"):
                os.makedirs(self.path(part, folder))
            self.write(os.path.join(part, "job.tsv"), record)
        self.write("part1/records/shard000001.pred", "a 1\na 2\n")
        self.write("part2/records/shard000002.pred", "b 1\n")
        keys = ("shard\tchains\tresidues\tdb_seconds\tpredict_seconds\tdb_cpu_seconds\t"
                "predict_cpu_seconds\tscratch_bytes\tscratch_files\tdb_rss_kb\tmax_rss_kb\t"
                "cleanup_seconds\tjob_seconds\tconvert_seconds\n")
        self.write("part1/timing/shard000001.tsv",
                   keys + "shard000001\t1\t2\t1\t2\t1\t2\t10\t5\t1\t9\t0\t3\t0\n")
        self.write("part2/timing/shard000002.tsv",
                   keys + "shard000002\t2\t1\t1\t1\t1\t1\t20\t9\t1\t7\t0\t2\t0\n")

    def gather(self, *formats):
        return step("gather.py", "--index", self.path("index.tsv"), "--out",
                    self.path("all.pred"), "--summary", self.path("summary.tsv"), *formats,
                    self.path("part1"), self.path("part2"))

    def test_records_in_shard_order_and_the_rates(self):
        done = self.gather()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read("all.pred"), "a 1\na 2\nb 1\n")
        summary = dict(row for row in table_rows(self.path("summary.tsv"))[1:])
        self.assertEqual((summary["chains"], summary["residues"], summary["shards"]),
                         ("3", "3", "2"))
        self.assertEqual(summary["db_residues_per_second_per_core"], "1.5")
        self.assertEqual(summary["predict_residues_per_second_per_core"], "1.0")
        # Inside the jobs: 3 residues over cutting, both shards and the gathering.
        seconds = float(summary["core_seconds"])
        self.assertGreaterEqual(seconds, 5.5)
        self.assertEqual(summary["residues_per_second_per_core"], f"{3 / seconds:.1f}")
        self.assertEqual(summary["max_scratch_files"], "9")
        # As the cluster saw it: 4 s x 1 core + 6 s x 2 cores allocated.
        self.assertEqual((summary["jobs"], summary["allocated_core_seconds"]), ("2", "16.000"))
        self.assertEqual(summary["residues_per_allocated_core_second"], "0.2")
        self.assertEqual(summary["max_job_peak_rss_kb"], "51200")

    def test_parts_that_do_not_hold_every_shard_once_write_nothing(self):
        # (change, words of the message)
        cases = [("twice", "the shard is also in"), ("missing", "shard000002: no part holds"),
                 ("stranger", "shard000009.tsv: not a shard of the index")]
        for change, message in cases:
            with self.subTest(change=change):
                moved = self.path("part2", "timing", "shard000002.tsv")
                extra = self.path("part1", "timing", "shard000002.tsv" if change == "twice"
                                  else "shard000009.tsv")
                if change == "missing":
                    os.rename(moved, moved + ".away")
                else:
                    self.write(extra, self.read(moved))
                done = self.gather()
                (os.rename(moved + ".away", moved) if change == "missing" else os.unlink(extra))
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("all.pred")))

    def test_a_shard_that_does_not_fit_the_index_writes_nothing(self):
        text = self.read("part2", "timing", "shard000002.tsv").replace("shard000002\t2\t1",
                                                                       "shard000002\t2\t7")
        self.write("part2/timing/shard000002.tsv", text)
        done = self.gather()
        self.assertEqual(done.returncode, 1)
        self.assertIn("shard000002.tsv: 2 chains, 7 residues; the index has 2 and 1", done.stderr)
        self.assertFalse(os.path.exists(self.path("all.pred")))
        self.assertFalse(os.path.exists(self.path("summary.tsv")))

    def converted(self, per_chain=True):
        """Per-shard formats as predict_shard.py --formats writes them: chain a
        in the first shard, chains b and c in the second (per_chain False: no
        .ss2 or .horiz, as for classes other than H E C)."""
        header = "id\tpos\taa\ttrue\tpred\tp_H\tp_E\tp_C\n"
        shards = {"shard000001": {"a": "HE"}, "shard000002": {"b": "C", "c": "E"}}
        for shard, chains in shards.items():
            part = "part1" if shard == "shard000001" else "part2"
            folder = os.path.join(part, "converted", shard)
            os.makedirs(self.path(folder), exist_ok=True)
            self.write(os.path.join(folder, "predictions.fasta"),
                       "".join(f">{i}\n{s}\n" for i, s in chains.items()))
            self.write(os.path.join(folder, "predictions.tsv"), header + "".join(
                f"{i}\t{k + 1}\tA\tC\t{c}\t0.1\t0.2\t0.7\n"
                for i, s in chains.items() for k, c in enumerate(s)))
            for chain_id, states in chains.items() if per_chain else ():
                self.write(os.path.join(folder, chain_id + ".ss2"), f"ss2 {chain_id}\n")
                self.write(os.path.join(folder, chain_id + ".horiz"), f"Pred: {states}\n")
        return header

    def gather_formats(self):
        return self.gather("--formats", self.path("formats"))

    def test_formats_joined_in_shard_order_into_one_folder(self):
        header = self.converted()
        done = self.gather_formats()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.path("formats"))),
                         ["a.horiz", "a.ss2", "b.horiz", "b.ss2", "c.horiz", "c.ss2",
                          "predictions.fasta", "predictions.tsv"])
        self.assertEqual(self.read("formats", "predictions.fasta"), ">a\nHE\n>b\nC\n>c\nE\n")
        rows = self.read("formats", "predictions.tsv").splitlines(keepends=True)
        self.assertEqual(rows[0], header)
        self.assertEqual([r.split("\t")[:2] for r in rows[1:]],
                         [["a", "1"], ["a", "2"], ["b", "1"], ["c", "1"]])
        self.assertEqual(self.read("formats", "c.horiz"), "Pred: E\n")

    def test_formats_without_per_chain_files(self):
        # Classes other than H E C: convert writes no .ss2 or .horiz in any shard.
        self.converted(per_chain=False)
        done = self.gather_formats()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.path("formats"))),
                         ["predictions.fasta", "predictions.tsv"])
        # One shard with them and one without is refused.
        self.write("part2/converted/shard000002/b.ss2", "ss2 b\n")
        done = self.gather_formats()
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("b.ss2: not a file of a chain", done.stderr)

    def test_formats_that_do_not_fit_the_index_write_nothing(self):
        # (fault, words of the message)
        cases = [("missing", "c.horiz: missing"),
                 ("header", "predictions.tsv line 1: another header"),
                 ("extra", "d.ss2: not a file of a chain")]
        for fault, message in cases:
            with self.subTest(fault=fault):
                self.converted()
                folder = os.path.join("part2", "converted", "shard000002")
                if fault == "missing":
                    os.unlink(self.path(folder, "c.horiz"))
                elif fault == "header":
                    text = self.read(folder, "predictions.tsv").replace("p_C", "p_X", 1)
                    self.write(os.path.join(folder, "predictions.tsv"), text)
                else:
                    self.write(os.path.join(folder, "d.ss2"), "ss2 d\n")
                done = self.gather_formats()
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("formats")))
                self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith(".")], [])


if __name__ == "__main__":
    unittest.main()
