#!/usr/bin/env python3
"""Runs a command while the loopback ports given are taken, as another copy of
the loopback service (or any other program) would take them: this process
listens on 127.0.0.1 at each port that is free, and a port that another
program holds already is taken as it is. Ends with the command's exit status;
SIGINT and SIGTERM are passed on to the command, which ends before this does.

usage: with_ports_taken.py PORT... -- COMMAND [ARGUMENT...]
"""
import signal
import socket
import subprocess
import sys


def main(argv):
    if "--" not in argv or argv.index("--") == len(argv) - 1:
        sys.stderr.write("usage: with_ports_taken.py PORT... -- COMMAND [ARGUMENT...]\n")
        return 2
    split = argv.index("--")
    try:
        ports = [int(p) for p in argv[:split]]
    except ValueError:
        sys.stderr.write("with_ports_taken.py: ports are numbers: %s\n" % " ".join(argv[:split]))
        return 2
    held = []
    for port in ports:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # As a server takes its port: connections of an earlier run that
        # linger in TIME_WAIT do not keep it from listening.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            listener.bind(("127.0.0.1", port))
            listener.listen(1)
            held.append(listener)
            print("with_ports_taken.py: 127.0.0.1:%d taken by this test" % port, flush=True)
        except OSError as e:
            listener.close()
            print("with_ports_taken.py: 127.0.0.1:%d taken already (%s)" % (port, e.strerror), flush=True)
    # The command does not inherit the listeners (close_fds).
    child = subprocess.Popen(argv[split + 1:])

    def pass_on(signum, _frame):
        child.send_signal(signum)

    signal.signal(signal.SIGINT, pass_on)
    signal.signal(signal.SIGTERM, pass_on)
    status = child.wait()
    for listener in held:
        listener.close()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
