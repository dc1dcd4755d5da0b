"""What a traced run did, read from strace's output (strace -f -qq -o FILE).

Each call is one record in the order the calls began, with its arguments as
strace printed them and its result ("?" for a call the run never returned
from, as when it was killed in it). A call that another thread's line split
in two (`<unfinished ...>`, then `<... name resumed>`) is joined again.
"""

import collections
import dataclasses
import pathlib
import re

# An optional "[pid N] " or "N " before the call; "= result" after it.
PREFIX = r"^(?:\[pid +(?P<pid>\d+)\] |(?P<bare>\d+) +)?"
WHOLE = re.compile(PREFIX + r"(?P<name>\w+)\((?P<args>.*)\) += (?P<result>-?\d+|\?)")
STARTED = re.compile(PREFIX + r"(?P<name>\w+)\((?P<args>.*?) *<unfinished \.\.\.>$")
RESUMED = re.compile(PREFIX + r"<\.\.\. (?P<name>\w+) resumed>(?P<args>.*)\) += "
                     r"(?P<result>-?\d+|\?)")
PROC_FD = re.compile(r'"/proc/self/fd/(\d+)"')


@dataclasses.dataclass
class Call:
    name: str
    arguments: str
    result: str
    pid: int = 0


def parse_calls(text):
    """The calls of strace's output `text`, in the order they began."""
    calls = []
    open_calls = {}  # pid: the call it has not returned from yet
    for line in text.splitlines():
        for pattern in (WHOLE, STARTED, RESUMED):
            m = pattern.match(line)
            if m:
                break
        else:
            continue
        pid = int(m.group("pid") or m.group("bare") or 0)
        if pattern is WHOLE:
            # (A call the process died in reads "name(args <unfinished ...>) = ?".)
            arguments = re.sub(r" *<unfinished \.\.\.>$", "", m.group("args"))
            calls.append(Call(m.group("name"), arguments, m.group("result"), pid))
        elif pattern is STARTED:
            call = Call(m.group("name"), m.group("args"), "?", pid)
            open_calls[pid] = call
            calls.append(call)
        else:
            call = open_calls.pop(pid, None)
            if call is not None and call.name == m.group("name"):
                call.arguments += m.group("args")
                call.result = m.group("result")
    return calls


def traced_calls(trace_file):
    """The calls in an strace output file."""
    return parse_calls(pathlib.Path(trace_file).read_text(errors="replace"))


def creates_a_file(arguments):
    """Whether an openat with these arguments makes a new file."""
    return "O_CREAT" in arguments or "O_TMPFILE" in arguments


def linked_descriptor(arguments):
    """The descriptor a linkat or openat reaches through /proc/self/fd, or None."""
    m = PROC_FD.search(arguments)
    return int(m.group(1)) if m else None


class FdTable:
    """What each descriptor of a traced run names, from its openat calls: the
    path and the open's arguments. A descriptor opened through another's
    /proc/self/fd name names that one's file."""

    def __init__(self):
        self.paths = {}

    def opened(self, arguments, result):
        if not result.isdigit():
            return
        through = linked_descriptor(arguments)
        if through is not None and through in self.paths:
            self.paths[int(result)] = (self.paths[through][0], arguments)
            return
        path = re.search(r'"([^"]*)"', arguments)
        if path:
            self.paths[int(result)] = (path.group(1), arguments)

    def follow(self, calls):
        """Reads every openat of `calls`; the table."""
        for call in calls:
            if call.name == "openat":
                self.opened(call.arguments, call.result)
        return self


def injection_points(calls, names, most=40):
    """{call name: [N, ...]}: the N-th calls of each name in `names` to fault,
    every one up to `most`, else `most` spread evenly. An openat counts only
    where it creates a file, but its N is among all openat calls, as strace's
    `when=` counts them."""
    points = {}
    openat_index = 0
    counts = collections.Counter()
    for call in calls:
        if call.name == "openat":
            openat_index += 1
            if creates_a_file(call.arguments) and "openat" in names:
                points.setdefault("openat", []).append(openat_index)
        elif call.name in names:
            counts[call.name] += 1
    for name, count in counts.items():
        if count <= most:
            points[name] = list(range(1, count + 1))
        else:
            points[name] = sorted({1 + round(i * (count - 1) / (most - 1)) for i in range(most)})
    return points


def nth_call(calls, name, predicate):
    """The index among the calls named `name` of the first that `predicate` takes."""
    n = 0
    for call in calls:
        if call.name == name:
            n += 1
            if predicate(call.arguments):
                return n
    return None


def unnamed_opens(calls):
    """The indexes, among the openat calls, of those that ask for an unnamed file."""
    opens = [c.arguments for c in calls if c.name == "openat"]
    return [n for n, a in enumerate(opens, 1) if "O_TMPFILE" in a]
