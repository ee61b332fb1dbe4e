"""Tests of ruvo2wind.texts: what a cache gives is what its form gives, for
values met again, for zero and minus zero, and once it has stopped
remembering."""

import unittest
from unittest import mock

import tool_fixtures  # noqa: F401  (puts the package on the path)
from ruvo2wind import texts


class CacheGivesTheForm(unittest.TestCase):
    def test_values_again_zeros_and_past_the_limit(self):
        with mock.patch.object(texts, "LIMIT", 4):
            cache = texts.Cache(float.__repr__)
            values = [0.5, 0.0, -0.0, 0.5, 1e-05, -0.0, 0.0, 0.25, 0.125, 0.5, 3.0, -0.0]
            for start in range(0, len(values), 3):  # a column at a time, past the limit
                part = values[start:start + 3]
                self.assertEqual(cache.column(part), [repr(v) for v in part], part)
                self.assertLessEqual(len(cache), 4)
            self.assertEqual(len(cache), 0)  # given up: nothing held


if __name__ == "__main__":
    unittest.main()
