#!/usr/bin/env python3
"""The e2e tables' form check: a misspelled key or set-up fails its case by
name, and every case of the tables as they stand passes it."""

import json
import pathlib
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from harness import cases  # noqa: E402

GOOD = {"name": "n", "args": ["a"], "setup": "hardlink", "expect": {"stdout": "x", "windows": {"stderr": ""}}}


class FormProblems(unittest.TestCase):
    def test_a_well_formed_case_has_none(self):
        self.assertEqual(cases.form_problems(GOOD), [])

    def test_each_misspelling_is_named(self):
        table = [
            (dict(GOOD, expect={"stdot": "x"}), "unknown expected key 'stdot'"),
            (dict(GOOD, expect={"windows": {"stdrr": ""}}), "unknown expected key windows.stdrr"),
            (dict(GOOD, setup="hardlnk"), "unknown set-up 'hardlnk'"),
            (dict(GOOD, knwon_hosts="a k\n"), "unknown key 'knwon_hosts'"),
            (dict(GOOD, run_as="root"), "unknown user 'root'"),
            (dict(GOOD, platforms=["linx"]), "unknown platform 'linx'"),
            ({"name": "n"}, 'no "expect"'),
        ]
        for case, problem in table:
            with self.subTest(problem=problem):
                self.assertIn(problem, cases.form_problems(case))

    def test_every_case_of_the_tables_is_well_formed(self):
        for table in sorted((HERE.parent / "e2e" / "cases").glob("*.json")):
            for case in json.loads(table.read_text()):
                with self.subTest(table=table.name, case=case.get("name")):
                    self.assertEqual(cases.form_problems(case), [])


if __name__ == "__main__":
    unittest.main()
