#!/usr/bin/env python3
"""End-to-end checks of the kavrek and kavrek-pack programs, run as a user would run them.

Usage: run.py native|i386|wine <kavrek binary>. Native runs go through a pseudo-terminal where a
case answers the prompt; i386 runs a 32-bit Linux build the same way through the emulator
(qemu-i386), with mkzip from the native build beside it; under Wine (the 64-bit or the 32-bit
Windows build; its console does not take keys from a pseudo-terminal) only the non-interactive
cases run. The last line reads "N passed, M failed". KAVREK_E2E_ONLY=text runs
only the cases whose names hold that text.
"""
import os
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases  # noqa: E402
import console_cases  # noqa: E402
import hostile_cases  # noqa: E402
import large_offset_cases  # noqa: E402
import option_cases  # noqa: E402
import pack_cases  # noqa: E402
import special_file_cases  # noqa: E402
import split_cases  # noqa: E402
from harness import Runner, Skip  # noqa: E402


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("native", "i386", "wine"):
        print(__doc__)
        return 2
    mode, binary = sys.argv[1], os.path.abspath(sys.argv[2])
    emulator = []
    if mode == "i386":
        # qemu does not follow an exec of a 32-bit program: every run goes through it
        mode, emulator = "native", ["qemu-i386", "-cpu", "max"]
    passed = failed = skipped = 0
    only = os.environ.get("KAVREK_E2E_ONLY", "")
    for case in (cases.ALL + console_cases.ALL + hostile_cases.ALL + pack_cases.ALL + option_cases.ALL +
                 special_file_cases.ALL + large_offset_cases.ALL + split_cases.ALL):
        if only not in case.__name__:
            continue
        if mode == "wine" and getattr(case, "interactive", False):
            continue
        with tempfile.TemporaryDirectory(prefix="kv-e2e-") as tmp:
            runner = Runner(mode, binary, tmp, emulator)
            try:
                case(runner)
                passed += 1
                print(f"ok   {case.__name__}")
            except Skip as why:
                skipped += 1
                print(f"skip {case.__name__}: {why}")
            except Exception:  # a failed check or a broken case
                failed += 1
                print(f"FAIL {case.__name__}")
                traceback.print_exc(file=sys.stdout)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
