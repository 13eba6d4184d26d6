"""Runs kavrek natively (optionally under a pseudo-terminal) or under Wine, and reads what it printed."""
import os
import pty
import select
import signal
import subprocess
import termios
import time


class Result:
    def __init__(self, code, out, err, maxrss_kib=0, seconds=0.0):
        self.code = code
        self.out = out.replace("\r\n", "\n")
        self.err = err.replace("\r\n", "\n")
        self.maxrss_kib = maxrss_kib  # peak resident memory (run_pty only)
        self.seconds = seconds

    def __repr__(self):
        return f"exit {self.code}\n--- stdout\n{self.out}\n--- stderr\n{self.err}"


class Runner:
    def __init__(self, mode, binary, tmp, emulator=()):
        self.mode = mode
        self.binary = binary
        self.tmp = tmp
        # what runs the project's programs on this machine (qemu-i386 for 32-bit Linux builds)
        self.emulator = list(emulator)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def command(self, args):
        return self.program(self.binary) + list(args)

    def program(self, binary):
        """The command that runs one of the project's programs: under Wine or the emulator, if any."""
        if self.mode == "wine":
            return ["wine", binary]
        return self.emulator + [binary]

    def run(self, *args, stdin=subprocess.DEVNULL, timeout=120, env=None):
        """Runs without a terminal: standard input is not a console. env: variables to add."""
        p = subprocess.run(self.command(args), stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout, cwd=self.tmp, env=dict(os.environ, **(env or {})))
        return Result(p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))

    def run_pty(self, *args, keys=b"", before_prompt=b"", prompt=b"(Y)? ", timeout=120, env=None, cmd=None,
                interrupt_after=None, interrupt=b"\x03"):
        """Runs with a pseudo-terminal as its console; types keys once the prompt has appeared.

        before_prompt is typed early, while the program is still busy: it must be discarded.
        Standard error is captured apart. env: variables to add; cmd: a command line to run in
        place of the program (a wrapper that runs it). interrupt_after: once this text has
        appeared, interrupt is typed (Ctrl-C by default), or, when interrupt is a signal number,
        that signal is sent to the program.
        """
        started = time.time()
        pid, fd = pty.fork()
        if pid == 0:  # child
            os.chdir(self.tmp)
            err = os.open(os.path.join(self.tmp, ".stderr"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.dup2(err, 2)
            if env:
                os.environ.update(env)
            cmd = cmd or self.command(args)
            # A user's terminal delivers Ctrl-C: undo what a background launcher may have ignored.
            for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP):
                signal.signal(sig, signal.SIG_DFL)
            os.execvp(cmd[0], cmd)
        out = b""
        typed = False
        if before_prompt:
            os.write(fd, before_prompt)
        deadline = time.time() + timeout
        while time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 0.1)
            if r:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
            if interrupt_after is not None and interrupt_after in out:
                interrupt_after = None
                if isinstance(interrupt, bytes):
                    os.write(fd, interrupt)
                else:
                    os.kill(pid, interrupt)
            if not typed and prompt in out:
                # Type once the program has switched its terminal to single keys (it discards what
                # came before); a busy machine can take a while to get there.
                wait_until = time.time() + 10
                while time.time() < wait_until:
                    try:
                        if not termios.tcgetattr(fd)[3] & termios.ICANON:
                            break
                    except termios.error:
                        break
                    time.sleep(0.02)
                time.sleep(0.05)
                os.write(fd, keys)
                typed = True
        # A program still running after the deadline is stopped: the case fails instead of hanging.
        for _ in range(50):
            done, status, usage = os.wait4(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.1)
        else:
            os.kill(pid, signal.SIGKILL)
            _, status, usage = os.wait4(pid, 0)
        os.close(fd)
        with open(os.path.join(self.tmp, ".stderr"), "rb") as f:
            err = f.read()
        code = os.waitstatus_to_exitcode(status)
        return Result(code, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), usage.ru_maxrss,
                      time.time() - started)


def check(cond, what, result=None):
    if not cond:
        raise AssertionError(what + ("" if result is None else f"\n{result!r}"))


class Skip(Exception):
    """A case that cannot run here; reported as skipped, never as passed."""
