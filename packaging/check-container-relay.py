#!/usr/bin/env python3
"""A base and a rover through the caster in the container: the base logs in
on port 1102, the rover on 1103 with an account of the clients file, and
the rover must receive exactly the bytes the base sends, in order.

Usage: check-container-relay.py SOURCE_PASSWORD USER PASSWORD
"""
import base64
import os
import socket
import sys
import time

MOUNT = "CHECK"
BOUND = 10.0  # seconds any one step may take


def connect(port):
    deadline = time.monotonic() + BOUND
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=BOUND)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def readAnswer(sock, who):
    """The answer's header, and whatever of the stream came with it."""
    data = b""
    while b"\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            sys.exit(f"relay-check: the caster closed the {who} after {data!r}")
        data += chunk
    line, rest = data.split(b"\r\n", 1)
    if line != b"ICY 200 OK":
        sys.exit(f"relay-check: the {who} was answered {line!r}")
    # NTRIP 1.0's answer is that line alone: the stream follows it.
    return rest


def main():
    sourcePassword, user, password = sys.argv[1:4]
    base = connect(1102)
    base.sendall(f"SOURCE {sourcePassword} {MOUNT}\r\nSource-Agent: NTRIP relay-check\r\n\r\n"
                 .encode())
    readAnswer(base, "base")
    rover = connect(1103)
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    rover.sendall(f"GET /{MOUNT} HTTP/1.0\r\nUser-Agent: NTRIP relay-check\r\n"
                  f"Authorization: Basic {token}\r\n\r\n".encode())
    received = readAnswer(rover, "rover")
    # Every byte value, in chunks of uneven sizes.
    sent = os.urandom(200_000) + bytes(range(256))
    for start in range(0, len(sent), 7919):
        base.sendall(sent[start:start + 7919])
    while len(received) < len(sent):
        chunk = rover.recv(65536)
        if not chunk:
            break
        received += chunk
    if received != sent:
        same = next((i for i, (a, b) in enumerate(zip(sent, received)) if a != b),
                    min(len(sent), len(received)))
        sys.exit(f"relay-check: the rover got {len(received)} bytes of {len(sent)}, "
                 f"the same as sent up to byte {same}")
    print(f"relay-check: {len(sent)} bytes from the base reached the rover unchanged")
    base.close()
    rover.close()


main()
