"""Runs a server program and passes on exactly the first N bytes it writes, then drops the link.

usage: cut_stream.py N COMMAND [ARG...]

COMMAND reads this process's standard input (the channel from the client) directly; what it
writes goes through a pipe, and only its first N bytes reach this process's standard output,
unbuffered. After N bytes (or when COMMAND ends) COMMAND is killed and this process exits, so
the link closes at exactly that byte. Meant as the sandbox's sftp-server-command:
  exec python3 tests/faults/cut_stream.py 1000000 /usr/lib/openssh/sftp-server
"""
import os
import signal
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    left = int(sys.argv[1])
    command = sys.argv[2:]
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        os.dup2(write_end, 1)
        os.close(read_end)
        os.close(write_end)
        os.execv(command[0], command)
    os.close(write_end)
    os.close(0)
    while left > 0:
        data = os.read(read_end, min(65536, left))
        if not data:
            break
        left -= len(data)
        while data:
            data = data[os.write(1, data):]
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)


if __name__ == "__main__":
    main()
