#!/usr/bin/env python3
"""Run a command with one of its outputs on a pipe that is already full.

    fullpipe.py TEXTFILE FD COMMAND...

FD (1 or 2) of COMMAND is the write end of a pipe filled to capacity; the
other output goes to /dev/null.  Once COMMAND is blocked writing into the
pipe (or has ended), prints "blocked PID" (or "ended PID") on standard
output and waits for a line on standard input; then drains the pipe, waits
for COMMAND, writes what COMMAND wrote into TEXTFILE and prints "exit N".
"""
import fcntl
import os
import subprocess
import sys
import time


def blocked(pid):
    try:
        with open("/proc/%d/wchan" % pid) as f:
            return "pipe_write" in f.read()
    except OSError:
        return False


def main():
    textfile, fd, cmd = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETFL, os.O_NONBLOCK)
    filled = 0
    try:
        while True:
            filled += os.write(w, b"\0" * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(w, fcntl.F_SETFL, 0)
    null = open(os.devnull, "wb")
    outs = {"stdout": w if fd == 1 else null, "stderr": w if fd == 2 else null}
    child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, **outs)
    os.close(w)
    deadline = time.monotonic() + 60
    while child.poll() is None and not blocked(child.pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    print("%s %d" % ("ended" if child.poll() is not None else "blocked", child.pid), flush=True)
    sys.stdin.readline()
    data = b""
    while True:
        chunk = os.read(r, 65536)
        if not chunk:
            break
        data += chunk
    status = child.wait()
    with open(textfile, "wb") as f:
        f.write(data[filled:])
    print("exit %d" % status, flush=True)


main()
