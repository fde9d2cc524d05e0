"""A TCP relay on loopback that stops forwarding in both directions and keeps the link open.

usage: stall_relay.py PORT_FILE TARGET_PORT [--after N] [--silent]

Listens on a free port of 127.0.0.1 and writes that port to PORT_FILE. Each connection it accepts
is relayed to 127.0.0.1:TARGET_PORT. With --after N, once N bytes have come from the target the
relay forwards nothing more either way and reads nothing, but keeps both connections open.
With --silent it connects nowhere: it accepts and never sends a byte. Either way the relay ends
by itself after 300 seconds, or when its parent goes.
"""
import os
import select
import socket
import sys
import time

LIFETIME = 300


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    port_file, target = sys.argv[1], int(sys.argv[2])
    after = None
    silent = "--silent" in sys.argv
    if "--after" in sys.argv:
        after = int(sys.argv[sys.argv.index("--after") + 1])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    with open(port_file + ".part", "w") as out:
        out.write("%d\n" % listener.getsockname()[1])
    os.rename(port_file + ".part", port_file)

    end = time.monotonic() + LIFETIME
    parent = os.getppid()
    pairs = []  # [client, server, bytes from the server, stalled]
    held = []  # connections kept open without a word
    while time.monotonic() < end and os.getppid() == parent:
        readers = [listener]
        for pair in pairs:
            if not pair[3]:
                readers += pair[:2]
        ready, _, _ = select.select(readers, [], [], 0.2)
        for sock in ready:
            if sock is listener:
                client, _ = listener.accept()
                if silent:
                    held.append(client)
                    continue
                server = socket.create_connection(("127.0.0.1", target))
                pairs.append([client, server, 0, False])
                continue
            for pair in pairs:
                if sock not in pair[:2] or pair[3]:
                    continue
                from_server = sock is pair[1]
                room = 65536
                if from_server and after is not None:
                    room = max(1, min(room, after - pair[2]))
                data = sock.recv(room)
                if not data:
                    pair[0].close()
                    pair[1].close()
                    pairs.remove(pair)
                    break
                (pair[0] if from_server else pair[1]).sendall(data)
                if from_server:
                    pair[2] += len(data)
                    if after is not None and pair[2] >= after:
                        pair[3] = True
                break


if __name__ == "__main__":
    main()
