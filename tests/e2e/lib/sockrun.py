#!/usr/bin/env python3
"""Runs a program with one end of a socket pair as its standard input and
output, the way inetd or a socket unit starts the answering side, and
records every byte the program sends to the connection.

  sockrun.py [--stderr-is-socket] [--pty] [--stderr FILE] [--until TEXT]
             [--wait S] BYTES-FILE -- PROGRAM [ARGS...]

--stderr-is-socket  standard error is the connection too (inetd)
--pty               the connection is a terminal, standard input, output
                    and error alike, as getty leaves it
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
    errsock, errfile, until, wait, pty = False, None, None, 10.0, False
    while args and args[0] != "--" and args[0].startswith("--"):
        opt = args.pop(0)
        if opt == "--stderr-is-socket":
            errsock = True
        elif opt == "--pty":
            pty = True
        elif opt == "--stderr":
            errfile = args.pop(0)
        elif opt == "--until":
            until = args.pop(0).encode()
        elif opt == "--wait":
            wait = float(args.pop(0))
    out = args.pop(0)
    if args and args[0] == "--":
        args.pop(0)
    if pty:
        master, slave = os.openpty()
        prog = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        recv = lambda: os.read(master, 4096)
        closeours = lambda: os.close(master)
        fd = master
    else:
        ours, theirs = socket.socketpair()
        err = theirs if errsock else open(errfile or os.devnull, "wb")
        prog = subprocess.Popen(args, stdin=theirs, stdout=theirs, stderr=err)
        theirs.close()
        recv = lambda: ours.recv(4096)
        closeours = ours.close
        fd = ours
    got = b""
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                data = recv()
            except OSError:  # a terminal whose last user has gone
                data = b""
            if not data:
                break
            got += data
            if until is not None and until in got:
                break
        elif prog.poll() is not None:
            break
    closeours()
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
