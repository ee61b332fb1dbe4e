"""The steps of the sharded prediction on their own: cutting the chains into
shards, one shard job (with the program or a stand-in that refuses), and the
gathering."""

import os
import subprocess
import sys
import unittest

from tool_fixtures import PROGRAM, SOURCE_DIR, TempDirCase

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

    def test_faults_name_file_and_line_and_write_nothing(self):
        cases = [
            ("twice.tsv", "id\tsequence\na\tAC\nb\tDE\na\tFG\n",
             "twice.tsv line 4: id 'a' given twice"),
            ("fields.tsv", "id\tsequence\na\tAC\textra\n", "fields.tsv line 2: 3 fields"),
            ("noseq.tsv", "id\tname\na\tx\n",
             "noseq.tsv line 1: the header lacks the column sequence"),
            ("empty.fa", ">a\n>b\nAC\n", "empty.fa line 1 (id a): empty sequence"),
            ("orphan.fa", "AC\n>a\nAC\n", "a FASTA file starts with '>'"),
            ("none.tsv", "id\tsequence\n", "none.tsv: no chains"),
        ]
        for name, text, message in cases:
            with self.subTest(name=name):
                out = self.path("out-" + name)
                done = step("shard.py", self.write(name, text), 5, out)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(out))
        self.assertEqual(sorted(n for n in os.listdir(self.tmp) if n.startswith(".")), [])

    def test_bad_shard_size(self):
        table = self.write("chains.tsv", self.TABLE)
        for size in ("0", "-5", "many"):
            with self.subTest(size=size):
                self.assertEqual(step("shard.py", table, size, self.path("o")).returncode, 2)


class ShardJob(TempDirCase):
    def shard(self):
        return self.write("shard000001.tsv", Cutting.TABLE)

    def run_shard(self, program, weights="weights.list"):
        scratch = self.path("scratch")
        os.makedirs(scratch, exist_ok=True)
        done = step("predict_shard.py", "--shard", self.shard(), "--program", program,
                    "--weights", self.write(weights, '"none.wei"\n'), "--mode", 2,
                    "--scale", SCALE, "--records", self.path("rec", "s.pred"),
                    "--errors", self.path("s.err"), "--timing", self.path("s.tsv"),
                    "--scratch", scratch)
        return done, scratch

    def test_a_refusing_program_leaves_no_records_and_no_scratch(self):
        # The program reports its own refusals on standard error with status 0.
        refusing = self.write("refuse.sh", "#!/bin/sh\necho 'Aborting, no weights' >&2\n")
        os.chmod(refusing, 0o755)
        failing = self.write("fail.sh", "#!/bin/sh\necho '1 line'\nexit 3\n")
        os.chmod(failing, 0o755)
        cut_short = self.write("short.sh", "#!/bin/sh\necho 'a 1 A'\n")
        os.chmod(cut_short, 0o755)
        for program, message in ((refusing, "0 records for 18 residues"),
                                 (failing, "ended with status 3"),
                                 (cut_short, "1 records for 18 residues")):
            with self.subTest(program=os.path.basename(program)):
                done, scratch = self.run_shard(program)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertEqual(os.listdir(scratch), [])
                self.assertEqual(os.listdir(self.path("rec")), [])
                self.assertFalse(os.path.exists(self.path("s.tsv")))

    @unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), "program not built")
    def test_a_database_the_program_cannot_read_is_reported(self):
        done, scratch = self.run_shard(PROGRAM)
        self.assertEqual(done.returncode, 1)
        self.assertIn("see " + self.path("s.err"), done.stderr)
        self.assertEqual(os.listdir(scratch), [])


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

    def converted(self):
        """Per-shard formats as predict_shard.py --formats writes them: chain a
        in the first shard, chains b and c in the second."""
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
            for chain_id, states in chains.items():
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
