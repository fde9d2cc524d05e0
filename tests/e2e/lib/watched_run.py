"""Runs a program on this terminal and records what a test needs once the terminal may be gone.

usage: watched_run.py STATE plain|blocked COMMAND [ARG...]

Writes STATE/stty.before (stty -a of this terminal), starts COMMAND as a child with the default
signal dispositions (and, for "blocked", with SIGHUP blocked, so that only failing reads can tell
it the terminal went away), writes its process id to STATE/pid, waits for it, writes its exit
status to STATE/status (128 + N for signal N), then STATE/stty.after. This process ignores
SIGHUP, so the status is recorded even when the terminal hangs up.
"""
import os
import signal
import subprocess
import sys


def stty(path):
    with open(path, "w") as out:
        subprocess.run(["stty", "-a"], stdout=out, stderr=subprocess.STDOUT, check=False)


def write(path, text):
    with open(path + ".part", "w") as out:
        out.write(text + "\n")
    os.rename(path + ".part", path)


def main():
    if len(sys.argv) < 4 or sys.argv[2] not in ("plain", "blocked"):
        sys.exit(__doc__)
    state, mode, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    stty(os.path.join(state, "stty.before"))
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    child = os.fork()
    if child == 0:
        for number in (signal.SIGHUP, signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(number, signal.SIG_DFL)
        if mode == "blocked":
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})
        os.execvp(command[0], command)
    write(os.path.join(state, "pid"), str(child))
    _, status = os.waitpid(child, 0)
    code = os.waitstatus_to_exitcode(status)
    write(os.path.join(state, "status"), str(code if code >= 0 else 128 - code))
    stty(os.path.join(state, "stty.after"))


if __name__ == "__main__":
    main()
