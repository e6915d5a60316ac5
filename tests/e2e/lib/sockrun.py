#!/usr/bin/env python3
"""Runs a program with one end of a socket pair as its standard input and
output, the way inetd or a socket unit starts the answering side, and
records every byte the program sends to the connection.

  sockrun.py [--stderr-is-socket] [--stderr FILE] [--until TEXT] [--wait S]
             BYTES-FILE -- PROGRAM [ARGS...]

--stderr-is-socket  standard error is the connection too (inetd)
--stderr FILE       standard error goes to FILE (a socket unit's journal)
--until TEXT        close our end once TEXT has arrived
--wait S            seconds to wait for the program to end (10); after
                    TEXT arrived, at most 2 more (then it is ended)
Prints the program's exit status; the bytes go to BYTES-FILE."""
import os
import select
import socket
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    errsock, errfile, until, wait = False, None, None, 10.0
    while args and args[0] != "--" and args[0].startswith("--"):
        opt = args.pop(0)
        if opt == "--stderr-is-socket":
            errsock = True
        elif opt == "--stderr":
            errfile = args.pop(0)
        elif opt == "--until":
            until = args.pop(0).encode()
        elif opt == "--wait":
            wait = float(args.pop(0))
    out = args.pop(0)
    if args and args[0] == "--":
        args.pop(0)
    ours, theirs = socket.socketpair()
    err = theirs if errsock else open(errfile or os.devnull, "wb")
    prog = subprocess.Popen(args, stdin=theirs, stdout=theirs, stderr=err)
    theirs.close()
    got = b""
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        ready, _, _ = select.select([ours], [], [], 0.2)
        if ready:
            data = ours.recv(4096)
            if not data:
                break
            got += data
            if until is not None and until in got:
                break
        elif prog.poll() is not None:
            break
    ours.close()
    if until is not None and until in got:
        deadline = min(deadline, time.monotonic() + 2)
    try:
        rc = prog.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        prog.kill()
        rc = prog.wait()
    with open(out, "wb") as f:
        f.write(got)
    print(rc)


main()
