#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and answers its "(Y)? " question with "y".

usage: answer_y.py [--quiet] COMMAND [ARG...]

The command's terminal output is drained (and echoed unless --quiet). Commands that never ask
run to their end untouched, so the same wrapper can stand around every program being compared.
For a peak resident set, put /usr/bin/time between this wrapper and the command: the wrapper's
own rusage of its child would include the forked interpreter.
The exit status is the command's.
"""
import os
import pty
import sys
import termios
import time

PROMPT = b"(Y)? "


def main(argv):
    quiet = False
    while argv and argv[0].startswith("--"):
        opt = argv.pop(0)
        if opt == "--quiet":
            quiet = True
        elif opt == "--":
            break
        else:
            print(f"answer_y: unknown option {opt}", file=sys.stderr)
            return 2
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2

    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)

    tail = b""
    answered = False
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: the child closed its side
            break
        if not chunk:
            break
        if not quiet:
            sys.stdout.buffer.write(chunk)
        if not answered:
            tail = (tail + chunk)[-256:]
            if PROMPT in tail:
                # The program drops keys typed before it reads its answer, and reads it with
                # line input switched off: wait for that switch rather than for a fixed time.
                for _ in range(5000):
                    try:
                        if not termios.tcgetattr(fd)[3] & termios.ICANON:
                            break
                    except termios.error:
                        break
                    time.sleep(0.0002)
                os.write(fd, b"y")
                answered = True
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    if not quiet:
        sys.stdout.flush()
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
