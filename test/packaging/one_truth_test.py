"""What the build files and the packaging say in several places says the
same everywhere: the CMake minimum (CMakeLists.txt's, the packages'
build dependencies), the version and its release date (project(), the
man page's source, NEWS.md, the packages' changelogs)."""

import datetime
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def read(rel):
    return (ROOT / rel).read_text()


def one(pattern, text, what):
    found = re.findall(pattern, text, re.M)
    if len(found) != 1:
        raise AssertionError(f"{what}: {len(found)} matches of {pattern!r}")
    return found[0]


class OneTruth(unittest.TestCase):
    cmake = read("CMakeLists.txt")

    def test_the_packages_ask_for_the_cmake_that_the_tree_needs(self):
        needed = one(r"^cmake_minimum_required\(VERSION ([\d.]+)\)", self.cmake, "CMakeLists.txt")
        self.assertEqual(one(r"cmake \(>= ([\d.]+)\)", read("debian/control"), "debian/control"),
                         needed)
        self.assertEqual(one(r"^BuildRequires:\s+cmake >= ([\d.]+)",
                             read("packaging/khprune.spec"), "the RPM recipe"), needed)

    def test_the_version_and_its_day_are_those_of_the_news(self):
        version = one(r"^project\(khprune VERSION ([\d.]+)", self.cmake, "CMakeLists.txt")
        day = one(r"^set\(KHPRUNE_RELEASE_DATE (\d{4}-\d\d-\d\d)\)", self.cmake, "CMakeLists.txt")
        self.assertEqual(re.findall(r"^## ([\d.]+) \((\d{4}-\d\d-\d\d)\)$", read("NEWS.md"), re.M)[0],
                         (version, day), "NEWS.md's newest entry")
        self.assertIn("@KHPRUNE_RELEASE_DATE@", read("doc/khprune.1.in").splitlines()[0])
        newest = re.match(r"khprune \(([\d.]+)-\d+\)", read("debian/changelog"))
        self.assertEqual(newest and newest.group(1), version, "debian/changelog's newest entry")
        self.assertEqual(one(r"^Version:\s+([\d.]+)$", read("packaging/khprune.spec"),
                             "the RPM recipe"), version)
        # The changelogs' newest entries are of that day too.
        signed = re.search(r"^ -- .*>  (\w{3}, \d\d \w{3} \d{4})", read("debian/changelog"), re.M)
        self.assertIsNotNone(signed, "debian/changelog's newest entry has no sign-off line")
        self.assertEqual(datetime.datetime.strptime(signed.group(1), "%a, %d %b %Y").date().isoformat(),
                         day, "debian/changelog's newest entry's day")
        spec_entry = re.search(r"^%changelog\n\* (\w{3} \w{3} \d\d \d{4}) .* - ([\d.]+)-\d+$",
                               read("packaging/khprune.spec"), re.M)
        self.assertIsNotNone(spec_entry, "the RPM recipe has no changelog entry")
        self.assertEqual(datetime.datetime.strptime(spec_entry.group(1), "%a %b %d %Y").date().isoformat(),
                         day, "the RPM recipe's newest changelog entry's day")
        self.assertEqual(spec_entry.group(2), version, "the RPM recipe's newest changelog entry")


if __name__ == "__main__":
    unittest.main()
