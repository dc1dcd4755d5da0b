"""Runs a script's unittest cases and ends it as CTest reads it.

Each check that stands on its own (a test, or each subTest of one) is
printed as it ends, and the last line counts them: "<name>: N passed,
M failed, K skipped". The status is 0, 1 when anything failed, and 77
(CTest's skip) when everything was skipped, as when a tool is missing."""

import sys
import unittest

SKIP = 77


class CountingResult(unittest.TextTestResult):
    """A text result that counts each subTest as a check of its own."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0
        self.with_subtests = set()

    def addSubTest(self, test, subtest, outcome):
        super().addSubTest(test, subtest, outcome)
        self.with_subtests.add(test.id())
        if outcome is None:
            self.passed += 1
            self.stream.writeln(f"ok   {subtest._subDescription()}")
        else:
            self.stream.writeln(f"FAIL {subtest._subDescription()}")
        self.stream.flush()

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self.with_subtests:
            self.passed += 1


def run(name, *cases, skip=None):
    """Runs the TestCase classes `cases` in order, or skips all of them for
    the reason `skip` (a tool this machine lacks); returns the exit status."""
    if skip:
        cases = [unittest.skip(skip)(type(case.__name__, (case,), {})) for case in cases]
    loader = unittest.TestLoader()
    tests = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in cases)
    runner = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=CountingResult)
    result = runner.run(tests)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    print(f"{name}: {result.passed} passed, {failed} failed, {skipped} skipped", flush=True)
    if failed:
        return 1
    return SKIP if result.passed == 0 and skipped else 0
