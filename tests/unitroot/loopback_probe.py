#!/usr/bin/python3
"""Inside a unit root: binds 127.0.0.1:PORT, prints "bound", talks to itself over
the loopback and prints what came back, then holds the port for HOLD seconds."""
import socket
import sys
import time

port, hold = int(sys.argv[1]), float(sys.argv[2])
server = socket.socket()
server.bind(("127.0.0.1", port))
server.listen()
print("bound", flush=True)
client = socket.create_connection(("127.0.0.1", port), timeout=5)
peer, _ = server.accept()
client.sendall(b"own loopback")
print(peer.recv(64).decode(), flush=True)
time.sleep(hold)
