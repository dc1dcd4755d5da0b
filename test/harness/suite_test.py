"""Tests of the runner that the test scripts end with: CTest reads its
status, so a failed subTest must fail the script and a skip must not pass."""

import io
import pathlib
import sys
import unittest
from contextlib import redirect_stdout

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from harness import suite  # noqa: E402


class Demo:
    """Suites for the runner to run; inside a class, so that this file's own
    run does not collect them."""

    class Runs(unittest.TestCase):
        def test_one_test_with_one_subtest_for_each_run(self):
            for i in range(3):
                with self.subTest(f"run {i}"):
                    self.assertLess(i, 3)

        def test_a_plain_test(self):
            pass

    class OneRunFails(unittest.TestCase):
        def test_runs(self):
            for i in range(3):
                with self.subTest(f"run {i}"):
                    self.assertNotEqual(i, 1)

    class NeedsATool(unittest.TestCase):
        def setUp(self):
            self.skipTest("the tool is not installed")

        def test_it(self):
            pass


def ran(*cases, **options):
    out = io.StringIO()
    with redirect_stdout(out):
        status = suite.run("demo", *cases, **options)
    return status, out.getvalue().splitlines()[-1]


class Run(unittest.TestCase):
    def test_each_subtest_counts_as_a_check_and_all_passing_is_status_0(self):
        self.assertEqual(ran(Demo.Runs), (0, "demo: 4 passed, 0 failed, 0 skipped"))

    def test_one_failed_subtest_fails_the_script(self):
        self.assertEqual(ran(Demo.OneRunFails), (1, "demo: 2 passed, 1 failed, 0 skipped"))

    def test_nothing_but_skips_is_ctests_skip_status(self):
        self.assertEqual(ran(Demo.NeedsATool), (77, "demo: 0 passed, 0 failed, 1 skipped"))
        self.assertEqual(ran(Demo.Runs, skip="no tool"), (77, "demo: 0 passed, 0 failed, 2 skipped"))

    def test_a_skip_beside_passing_checks_passes(self):
        self.assertEqual(ran(Demo.Runs, Demo.NeedsATool), (0, "demo: 4 passed, 0 failed, 1 skipped"))


if __name__ == "__main__":
    unittest.main()
