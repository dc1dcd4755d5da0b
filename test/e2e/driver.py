#!/usr/bin/env python3
"""Runs the e2e cases as a user would, each in a fresh home.

Cases are data: test/e2e/cases/*.json, one table per area. On Linux the home
directory and the resolver come from nss_wrapper; for the Windows build the
same cases run under Wine, in one prefix per run of this script, with the
home being the prefix's profile folder. Every run happens inside a private
network namespace (loopback only), so a lookup that the hosts table does not
answer fails at once instead of leaving the machine. The work itself is in
test/harness.
"""

import argparse
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from harness import cases as case_tables  # noqa: E402
from harness import environment, suite  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--cases", default=str(HERE / "cases"),
                        help="a folder of case tables, or one table")
    parser.add_argument("--only", help="run only cases whose name holds this text")
    parser.add_argument("--wide-launcher", help="Windows: starts the program with UTF-16 arguments")
    parser.add_argument("--hold-open", help="Windows: holds a file open without sharing delete")
    parser.add_argument("--file-attributes", help="Windows: sets and reads a file's attributes")
    parser.add_argument("--stand-in-ssh", help="answers in ssh's place as a case says")
    parser.add_argument("--require-all", action="store_true",
                        help="a case of this platform skipped for want of something fails")
    opts = parser.parse_args()

    where = pathlib.Path(opts.cases)
    tables = sorted(where.glob("*.json")) if where.is_dir() else [where]
    cases = case_tables.load_cases(tables)
    if opts.only:
        cases = [c for c in cases if opts.only in f"{c['file']}: {c['name']}"]
    group = where.stem if not where.is_dir() else opts.platform

    CaseTable.opts, CaseTable.cases = opts, cases
    name = f"e2e-{opts.platform}" + ("" if where.is_dir() else f"-{group}")
    if not pathlib.Path(opts.program).exists():
        return suite.run(name, CaseTable, skip=f"{opts.program} was not built")
    environment.reexec_in_private_netns()
    return suite.run(name, CaseTable)


class CaseTable(unittest.TestCase):
    """The cases of the tables, each a subTest, in one environment."""

    opts = None
    cases = None

    def test_each_case_as_a_user_would_run_it(self):
        opts = self.opts
        with environment.started(opts.platform, opts.program, "khprune-e2e-",
                                 need_nss=False) as (root, env):
            if opts.stand_in_ssh:
                env.stand_in_ssh = str(pathlib.Path(opts.stand_in_ssh).resolve())
            if opts.wide_launcher:
                env.wide_launcher = str(pathlib.Path(opts.wide_launcher).resolve())
            if opts.hold_open:
                env.hold_open = str(pathlib.Path(opts.hold_open).resolve())
            if opts.file_attributes:
                env.file_attributes = str(pathlib.Path(opts.file_attributes).resolve())
            for case in self.cases:
                with self.subTest(f"{case['file']}: {case.get('name', '(no name)')}"):
                    self.run_case(case, env, root)

    def run_case(self, case, env, root):
        form = case_tables.form_problems(case)
        if form:
            self.fail("the case's form: " + "; ".join(form))
        reason = case_tables.skip_reason(case, env)
        if reason and self.opts.require_all and not case_tables.other_platforms(case, env):
            self.fail(f"skipped: {reason}")
        if reason:
            self.skipTest(reason)
        try:
            problems = case_tables.run_case(case, env, root)
        except Exception as error:  # a broken case is a failed case
            problems = [f"driver error: {error!r}"]
        if problems:
            self.fail("\n  " + "\n  ".join(problems))


if __name__ == "__main__":
    sys.exit(main())
