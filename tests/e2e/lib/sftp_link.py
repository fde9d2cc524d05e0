"""Runs a real SFTP server behind a relay that drops the link at a chosen point.

usage: sftp_link.py --bytes N COMMAND [ARG...]
       sftp_link.py --before TYPE COMMAND [ARG...]

The relay passes the client's requests (standard input) to COMMAND and COMMAND's replies back
(standard output), unbuffered. --bytes N: after the first N bytes of replies, nothing more is
passed on. --before TYPE: when the client sends its first request of packet type TYPE (11 for
OPENDIR, 3 for OPEN, 5 for READ), that request is not passed on. At that point COMMAND is killed
and the relay exits, so the link closes there. Meant as the sandbox's sftp-server-command:
  exec python3 tests/e2e/lib/sftp_link.py --bytes 1000000 /usr/lib/openssh/sftp-server
"""
import os
import select
import signal
import struct
import sys


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("--bytes", "--before"):
        sys.exit(__doc__)
    mode, limit, command = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    to_server, from_client = os.pipe()
    from_server, to_client = os.pipe()
    child = os.fork()
    if child == 0:
        os.dup2(to_server, 0)
        os.dup2(to_client, 1)
        for fd in (to_server, from_client, from_server, to_client):
            os.close(fd)
        os.execv(command[0], command)
    os.close(to_server)
    os.close(to_client)

    left = limit  # --bytes: reply bytes still to pass on
    pending = b""  # --before: requests not yet passed on whole
    inputs = [0, from_server]
    while inputs:
        ready, _, _ = select.select(inputs, [], [])
        if 0 in ready:
            data = os.read(0, 65536)
            if not data:
                inputs.remove(0)
                os.close(from_client)
            elif mode == "--bytes":
                write_all(from_client, data)
            else:
                pending += data
                while len(pending) >= 5:
                    length, kind = struct.unpack(">IB", pending[:5])
                    if kind == limit:
                        inputs = []
                        break
                    if len(pending) < 4 + length:
                        break
                    write_all(from_client, pending[:4 + length])
                    pending = pending[4 + length:]
        if from_server in ready and inputs:
            data = os.read(from_server, 65536)
            if not data:
                break
            if mode == "--bytes":
                data = data[:left]
                left -= len(data)
            write_all(1, data)
            if mode == "--bytes" and left == 0:
                break
    os.kill(child, signal.SIGKILL)
    os.waitpid(child, 0)


if __name__ == "__main__":
    main()
