"""Tests of the strace output parser that the crash test's verdicts rest on."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import strace_log  # noqa: E402

CLEAN = """\
openat(AT_FDCWD, "/h/.ssh/known_hosts", O_RDONLY|O_NONBLOCK|O_CLOEXEC) = 3
flock(3, LOCK_EX)                       = 0
openat(AT_FDCWD, "/h/.ssh", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = 4
pwrite64(4, "a k\\n", 4, 0)              = 4
fsync(4)                                = 0
linkat(AT_FDCWD, "/proc/self/fd/4", AT_FDCWD, "/h/.ssh/known_hosts.khprune-ab12cd", AT_SYMLINK_FOLLOW) = 0
rename("/h/.ssh/known_hosts.khprune-ab12cd", "/h/.ssh/known_hosts") = 0
openat(AT_FDCWD, "/h/.ssh", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 5
fsync(5)                                = 0
"""


class ParseCalls(unittest.TestCase):
    def test_a_clean_trace_gives_every_call_in_order_with_its_result(self):
        calls = strace_log.parse_calls(CLEAN)
        self.assertEqual([c.name for c in calls],
                         ["openat", "flock", "openat", "pwrite64", "fsync", "linkat", "rename",
                          "openat", "fsync"])
        self.assertEqual(calls[2].result, "4")
        self.assertEqual(calls[3].arguments, '4, "a k\\n", 4, 0')

    def test_a_killed_run_ends_with_a_call_that_never_returned(self):
        calls = strace_log.parse_calls(
            "pwrite64(4, \"a k\\n\", 4, 0)              = 4\n"
            "fsync(4 <unfinished ...>)              = ?\n"
            "+++ killed by SIGKILL +++\n")
        self.assertEqual([(c.name, c.arguments, c.result) for c in calls],
                         [("pwrite64", '4, "a k\\n", 4, 0', "4"), ("fsync", "4", "?")])
        calls = strace_log.parse_calls("rename(\"a\", \"b\" <unfinished ...>\n"
                                       "+++ killed by SIGKILL +++\n")
        self.assertEqual([(c.name, c.arguments, c.result) for c in calls],
                         [("rename", '"a", "b"', "?")])

    def test_a_call_split_by_another_threads_line_is_joined_in_the_order_it_began(self):
        calls = strace_log.parse_calls(
            '[pid   100] openat(AT_FDCWD, "/h/.ssh/known_hosts", O_RDWR <unfinished ...>\n'
            "[pid   101] write(2, \"x\", 1)          = 1\n"
            "[pid   100] <... openat resumed>)      = 6\n"
            "101   fsync(6)                         = 0\n")
        self.assertEqual([(c.pid, c.name, c.result) for c in calls],
                         [(100, "openat", "6"), (101, "write", "1"), (101, "fsync", "0")])
        self.assertEqual(calls[0].arguments, 'AT_FDCWD, "/h/.ssh/known_hosts", O_RDWR')

    def test_lines_that_are_no_calls_are_left_out(self):
        calls = strace_log.parse_calls("--- SIGINT {si_signo=SIGINT} ---\n"
                                       "+++ exited with 0 +++\n"
                                       "close(3)                                = 0\n")
        self.assertEqual([c.name for c in calls], ["close"])


class Descriptors(unittest.TestCase):
    def test_unnamed_files_and_proc_self_fd_names_are_followed(self):
        calls = strace_log.parse_calls(
            CLEAN + 'openat(AT_FDCWD, "/proc/self/fd/3", O_RDWR|O_NONBLOCK|O_CLOEXEC) = 7\n')
        fds = strace_log.FdTable().follow(calls)
        self.assertEqual(fds.paths[4][0], "/h/.ssh")
        self.assertTrue(strace_log.creates_a_file(fds.paths[4][1]))
        self.assertEqual(strace_log.linked_descriptor(calls[5].arguments), 4)
        # Opened again through the locked file's descriptor: that same file.
        self.assertEqual(fds.paths[7][0], "/h/.ssh/known_hosts")
        self.assertEqual(strace_log.unnamed_opens(calls), [2])

    def test_injection_points_count_openat_among_all_but_fault_only_creating_ones(self):
        calls = strace_log.parse_calls(CLEAN)
        points = strace_log.injection_points(calls, {"openat", "fsync", "rename", "pwrite64"})
        self.assertEqual(points, {"openat": [2], "fsync": [1, 2], "rename": [1], "pwrite64": [1]})
        many = strace_log.parse_calls("write(1, \"x\", 1) = 1\n" * 100)
        spread = strace_log.injection_points(many, {"write"}, most=5)["write"]
        self.assertEqual(spread, [1, 26, 51, 75, 100])


if __name__ == "__main__":
    unittest.main()
