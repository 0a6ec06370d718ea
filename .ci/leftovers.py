#!/usr/bin/env python3
"""Runs a command (the CI job's suite) and fails when it leaves anything running.

usage: leftovers.py COMMAND [ARGUMENT...]

The command runs below this process, which is a child subreaper: whatever it
starts stays below it, however it leaves its parent (a double fork, setsid).
Every process the command starts also inherits NC_SUITE_RUN in its
environment, a mark that is new for each run. Once the command has ended,
every process still running below this one or still carrying the mark was
left behind by it: each is named on standard error and killed, and the exit
status is 1 if the command's own was 0. Otherwise it is the command's (128 +
the signal number when a signal ended it). Nothing else is touched: other
processes of the same account may run beside the job.
"""

import ctypes
import os
import signal
import sys
import time

MARK = "NC_SUITE_RUN"
PR_SET_CHILD_SUBREAPER = 36
# SIGKILL cannot be refused; only a process stuck in the kernel takes longer.
END_LIMIT_S = 20


def usage_error(text):
    print(f"leftovers.py: {text} (usage: leftovers.py COMMAND [ARGUMENT...])", file=sys.stderr)
    sys.exit(2)


def read_stat(pid):
    """(state, parent, start time in clock ticks since boot), or None when gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read()
    except OSError:
        return None
    # The name sits in parentheses and may hold blanks and parentheses itself.
    fields = text[text.rfind(b")") + 2:].split()
    if len(fields) < 20:
        return None
    return fields[0].decode(), int(fields[1]), int(fields[19])


def marked(pid, mark):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return mark in f.read().split(b"\0")
    except OSError:
        return False


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def left_running(mark):
    """{pid: start time} of the running processes below this one or marked."""
    me = os.getpid()
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = read_stat(int(name))
            if stat is not None:
                table[int(name)] = stat
    children = {}
    for pid, (_, parent, _) in table.items():
        children.setdefault(parent, []).append(pid)
    below = set()
    parents = [me]
    while parents:
        for pid in children.get(parents.pop(), []):
            below.add(pid)
            parents.append(pid)
    found = {}
    for pid, (state, _, start) in table.items():
        if pid == me or state in ("Z", "X", "x"):
            continue
        if pid in below or marked(pid, mark):
            found[pid] = start
    return found


def kill(pid, start):
    """SIGKILL to that process and to none that took its pid since."""
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return
    try:
        stat = read_stat(pid)
        if stat is not None and stat[2] == start:
            signal.pidfd_send_signal(fd, signal.SIGKILL)
    except OSError:
        pass
    finally:
        os.close(fd)


def reap():
    """Collects the orphans that ended below this process."""
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


def main():
    args = sys.argv[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    if not args:
        usage_error("no command given")

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, ctypes.c_ulong(1), ctypes.c_ulong(0), ctypes.c_ulong(0),
                  ctypes.c_ulong(0)) != 0:
        print(f"leftovers.py: cannot be the subreaper of the command ({os.strerror(ctypes.get_errno())}); "
              f"what it leaves is found by {MARK} alone", file=sys.stderr)

    value = f"{os.getpid()}.{time.time_ns()}"
    mark = f"{MARK}={value}".encode()
    env = dict(os.environ)
    env[MARK] = value

    child = 0

    def forward(sig, _frame):
        if child > 0:
            os.kill(child, sig)

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(sig, forward)
    try:
        # The command gets the default signal handling back.
        child = os.posix_spawnp(args[0], args, env, setsigdef=(signal.SIGINT, signal.SIGTERM, signal.SIGHUP,
                                                                signal.SIGQUIT))
    except OSError as e:
        print(f"leftovers.py: cannot run {args[0]}: {e.strerror}", file=sys.stderr)
        return 127
    # Every orphan that ends meanwhile comes back here to be collected.
    while True:
        pid, status = os.waitpid(-1, 0)
        if pid == child:
            break
    code = os.waitstatus_to_exitcode(status)
    if code < 0:
        code = 128 - code

    ended = {}
    limit = time.monotonic() + END_LIMIT_S
    while True:
        reap()
        found = left_running(mark)
        if not found:
            break
        if time.monotonic() > limit:
            print(f"leftovers.py: cannot end {' '.join(str(pid) for pid in sorted(found))}", file=sys.stderr)
            break
        for pid, start in found.items():
            if pid not in ended:
                ended[pid] = command_line(pid)
            kill(pid, start)
        time.sleep(0.005)
    if ended:
        print(f"The suite left {len(ended)} processes running; ending them:", file=sys.stderr)
        for pid in sorted(ended):
            print(f"  {pid}: {ended[pid]}", file=sys.stderr)
        if code == 0:
            code = 1
    return code


if __name__ == "__main__":
    sys.exit(main())
