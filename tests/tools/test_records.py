"""Tests of the tools' shared module of record layouts: real records of every
output mode and the training log parse to their values; records that break
their layout are refused with file and line."""

import os
import unittest

from tool_fixtures import DATA, TempDirCase, class_records, data_text, prediction_record

from ruvo2wind import records  # noqa: E402  (found through tool_fixtures)


def data(name):
    return os.path.join(DATA, name)


class RealRecords(unittest.TestCase):
    def test_every_mode_reads_its_chains_and_values(self):
        # (file, mode, -aw, first residue's outputs, its second part)
        cases = [
            ("mode2.pred", 2, False, [0.2896, 0.296, 0.4144], [0.25, 0.25, 0.5]),
            ("mode2-aw.pred", 2, False, [0.3042, 0.2975, 0.3983], [0.25, 0.25, 0.5]),
            ("mode1.pred", 1, False, [0.1663, 0.1922, 0.6689], [0.0, 0.0, 1.0]),
            ("mode0.pred", 0, False, [0.1663, 0.1922, 0.6689], []),
            ("mode0-aw.pred", 0, True, [0.2252, 0.198, 0.6039], [0.05887, 0.005877, 0.06501]),
        ]
        for name, mode, averaged, outputs, second in cases:
            with self.subTest(name):
                found = records.read_predictions(data(name), mode, averaged)
                self.assertEqual(found.columns, 3)
                self.assertEqual([(c.id, len(c.residues)) for c in found.chains],
                                 [("3ce8_A", 48), ("5f5s_B", 53)])
                first = found.chains[0].residues[0]
                self.assertEqual((first.line, first.position, first.first_label,
                                  first.second_label), (1, 1, "1", "E"))
                self.assertEqual(first.outputs, outputs)
                self.assertEqual(first.second, second)
                last = found.chains[1].residues[-1]
                self.assertEqual((last.line, last.position), (101, 53))

    def test_mode2_classes_are_the_largest_target_and_output(self):
        found = records.read_predictions(data("mode2.pred"), 2)
        for chain in found.chains:
            for r in chain.residues:
                self.assertEqual(r.predicted_class, 1 + r.outputs.index(max(r.outputs)))
                self.assertEqual(r.true_class, 1 + r.second.index(max(r.second)))

    def test_training_log_of_main_network_and_filter(self):
        log = records.read_training_log(data("ss.wei.fort.15"))
        self.assertEqual(log.mode, 2)
        self.assertEqual([n.name for n in log.networks], ["main", "filter"])
        main, filt = log.networks
        self.assertEqual(main.summary, records.SummaryRecord("MAIN:", 104, 74, 0.6487, 0.6061, 0.0))
        self.assertEqual(filt.summary, records.SummaryRecord("Filter:", 40, 10, 0.6649, 0.6215,
                                                             0.0))
        self.assertEqual(main.epochs[-1].epoch, 74)
        self.assertEqual(filt.epochs[-1].epoch, 10)
        self.assertTrue(all(a.epoch < b.epoch for a, b in zip(main.epochs, main.epochs[1:])))


class BadRecords(TempDirCase):
    def refused(self, text, mode=2, averaged=False):
        path = self.write("bad.pred", text)
        with self.assertRaises(records.ToolError) as caught:
            records.read_predictions(path, mode, averaged)
        self.assertTrue(str(caught.exception).startswith(f"{path}, line "), caught.exception)
        return caught.exception

    def test_records_of_another_mode_than_asked(self):
        # (file, mode asked, -aw, line, words of the message)
        cases = [("mode2.pred", 1, False, 1, "a -po 2 record, not -po 1"),
                 ("mode2.pred", 0, False, 1, "a -po 2 record, not -po 0"),
                 ("mode1.pred", 2, False, 1, "not a -po 2 record"),
                 ("mode0.pred", 1, False, 1, "holds an even number"),
                 ("mode0.pred", 0, True, 1, "holds an even number"),
                 ("mode1.pred", 0, True, 1, "negative deviation")]
        negative = data_text("mode1.pred").replace("   0.000    ", " -0.1000    ", 1)
        for name, mode, averaged, line, words in cases:
            with self.subTest(name=name, mode=mode):
                text = negative if words == "negative deviation" else data_text(name)
                err = self.refused(text, mode, averaged)
                self.assertEqual(err.line, line)
                self.assertIn(words, err.what)

    def test_truncated_record(self):
        lines = data_text("mode2.pred").splitlines()
        cases = [(lines[:5] + [lines[5][:-7]], 6, "ends inside"),  # inside a real
                 (lines[:5] + [lines[5][:-12]], 6, "5 reals"),  # at the end of a real
                 (lines[:5] + [lines[5][:-24]], 6, "record of 2 outputs after records of 3: "
                                                   "records of two networks mixed, or a "
                                                   "truncated record"),
                 (lines[:5] + [lines[5][:20]], 6, "truncated record"),  # inside the labels
                 (lines[:3] + [lines[3][:30]], 4, "not a -po 2 record")]  # inside the classes
        for kept, line, words in cases:
            with self.subTest(length=len(kept[-1])):
                err = self.refused("\n".join(kept) + "\n")
                self.assertEqual(err.line, line)
                self.assertIn(words, err.what)

    def test_two_networks_mixed(self):
        real = data_text("mode2.pred")
        four = class_records([("x_A", "M", 1, 1, (0.4, 0.2, 0.2, 0.2))])
        err = self.refused(real + four)
        self.assertEqual(err.line, 102)
        self.assertIn("record of 4 outputs after records of 3", err.what)
        err = self.refused(real + real)  # the same chains twice: two runs in one file
        self.assertEqual(err.line, 102)
        self.assertIn("id 3ce8_A appears again", err.what)

    def test_an_id_that_starts_again(self):
        # two runs' records joined: the first label (the residue number) starts again
        first = "".join(data_text("mode2.pred").splitlines(keepends=True)[:48])
        err = self.refused(first + first)
        self.assertEqual(err.line, 49)
        self.assertIn("id 3ce8_A starts again at residue 1 after 48 records (line 1)", err.what)
        # labels that are not numbers are no numbering: equal ones are no restart
        rows = [prediction_record("a", "x", "M", [0.5, 0.5, 1.0, 0.0], (1, 1))] * 2
        path = self.write("labels.pred", "\n".join(rows) + "\n")
        self.assertEqual(len(records.read_predictions(path, 2, numbered=False)
                             .chains[0].residues), 2)

    def test_values_that_are_not_finite(self):
        good = prediction_record("a", 1, "M", [0.5, 0.5, 1.0, 0.0], (1, 1))
        for word in ("NaN", "Infinity", "-inf", "nan"):
            with self.subTest(word):
                text = good[:-12] + f"{word:>12}" + "\n"
                self.assertIn(f"hold '{word}', not a finite number", self.refused(text).what)

    def test_files_of_two_networks(self):
        three = self.write("three.pred", class_records([("a", "M", 1, 1, (0.5, 0.3, 0.2))]))
        two = self.write("two.pred", class_records([("b", "M", 1, 1, (0.5, 0.5))]))
        with self.assertRaises(records.ToolError) as caught:
            records.read_prediction_files([three, two], 2)
        self.assertEqual(str(caught.exception).split(": ")[0], f"{two}, line 1")

    def test_empty_file_and_blank_lines(self):
        err = self.refused("")
        self.assertEqual((err.line, err.what), (1, "no prediction records (empty file)"))
        err = self.refused("\n\n")
        self.assertEqual(err.line, 2)
        path = self.write("gaps.pred", "\n" + class_records([("a", "M", 1, 1, (0.5, 0.5))]))
        self.assertEqual(records.read_predictions(path, 2).chains[0].residues[0].line, 2)

    def test_class_outside_the_columns(self):
        text = prediction_record("a", 1, "M", [0.5, 0.5, 1.0, 0.0], (3, 1))
        self.assertIn("class (3, 1) outside 1..2", self.refused(text + "\n").what)


class WeightsTypes(TempDirCase):
    SIZES = "".join(f"{v:12d}" for v in (13, 46, 25, 15, 3, 1, 0, 0, 1)) + f"{0.2:14.5f}\n"

    def test_type_names_of_records_2_and_3(self):
        # (records 2 and 3, input and output names): blanks and tabs separate.
        cases = [("aa phys profile \n", "ss \n", ["aa", "phys", "profile"], ["ss"]),
                 ("aa\t phys \n", "ss rsa \n", ["aa", "phys"], ["ss", "rsa"])]
        for inputs, outputs, want_in, want_out in cases:
            with self.subTest(inputs=inputs):
                path = self.write("n.wei", '"db"\n' + inputs + outputs + self.SIZES + "0.5\n")
                self.assertEqual(records.read_weights_types(path), (want_in, want_out))

    def test_a_header_cut_short_or_without_types(self):
        # (file text, line of the fault)
        cases = [('"db"\naa \nss \n', 1), ("db\naa \nss \n" + self.SIZES, 1),
                 ('"db"\n\nss \n' + self.SIZES, 2), ('"db"\naa \n \n' + self.SIZES, 3)]
        for text, line in cases:
            with self.subTest(text=text):
                path = self.write("bad.wei", text)
                with self.assertRaises(records.ToolError) as caught:
                    records.read_weights_types(path)
                self.assertEqual(caught.exception.line, line)
                self.assertIn(path, str(caught.exception))


class OptionRecord(unittest.TestCase):
    def test_output_mode_of_the_option_record(self):
        # (option record, modes it reads as): each option's value runs up to the
        # next option; the reading with the most options wins.
        cases = [("-ltrain.in-po2-r7-wi13-h115-h215-u0.003-p0.8-m5-owfdemo.wei", {2}),
                 ("", {0}), ("-ltrain.in-m50", {0}),
                 ("-lset-po2.in-po0", {0}),  # -po2 inside the list's name
                 ("-po0-owfnet-po2.wei", {0}),  # "2.wei" is no integer: part of the name
                 ("-po1-lfoo-po2.in", {1}),
                 ("-u5e-1-po2", {2}),  # an exponent's minus is not an option
                 ("-po2-nf-dw-df-sv", {2}),
                 ("+ltrain.in", set())]  # no reading at all
        for record, modes in cases:
            with self.subTest(record):
                self.assertEqual(records.option_record_modes(record), modes)


class ClassNames(unittest.TestCase):
    def test_names_from_the_option_or_the_default(self):
        self.assertEqual(records.class_names(None, 3), ["H", "E", "C"])
        self.assertEqual(records.class_names(None, 2), ["1", "2"])
        self.assertEqual(records.class_names("H, E  C", 3), ["H", "E", "C"])
        for option in ("H E", "H E C X", "H H C"):
            with self.subTest(option), self.assertRaises(ValueError):
                records.class_names(option, 3)


if __name__ == "__main__":
    unittest.main()
