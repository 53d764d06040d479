#!/usr/bin/python3
"""Independent LumoP encoder and decoder for the codec's cross-check test.

Reads one request per line (space separated key=value tokens) from the file
named first and writes one answer line per request to the file named second.
The wire format comes from tools/cloud/lumop_wire.py (python3-cryptography's
AES-CCM and AES-CMAC), so nothing is shared with the codec.

  op=encode wire=F service=N cmd=N cpu=N idx=N size=N seed=N esn=HEX mod=N srv=N
            status=N iv=HEX key=HEX out=PATH        -> tag=HEX (computed tag or -)
  op=decode key=HEX in=PATH payload_out=PATH        -> result=ok|badtag and fields
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "cloud"))
import lumop_wire  # noqa: E402


def pattern(size, seed):
    block = bytes((i * 167 + seed) % 251 for i in range(251))
    return (block * (size // 251 + 1))[:size]


def encode(req):
    wire, tag = lumop_wire.encode(
        int(req["wire"]), int(req["service"]), int(req["cmd"]), int(req["cpu"]), int(req["idx"]),
        pattern(int(req["size"]), int(req["seed"])), bytes.fromhex(req["key"]),
        esn=bytes.fromhex(req["esn"]), mod=int(req["mod"]), srv=int(req["srv"]),
        status=int(req["status"]), iv=bytes.fromhex(req["iv"]))
    with open(req["out"], "wb") as f:
        f.write(wire)
    return "tag=" + (tag.hex() if tag else "-")


def decode(req):
    with open(req["in"], "rb") as f:
        msg = f.read()
    fields, plain, tag, verified = lumop_wire.decode(msg, bytes.fromhex(req["key"]))
    with open(req["payload_out"], "wb") as f:
        f.write(plain)
    shown = {}
    for name in ("ver", "service", "cmd", "cpu", "idx", "size", "esn", "mod", "srv", "status",
                 "iv"):
        v = fields[name]
        shown[name] = "-" if v is None else (v.hex() if isinstance(v, bytes) else v)
    shown["tag"] = tag.hex() if tag else "-"
    return "result=" + ("ok" if verified else "badtag") + "".join(
        " %s=%s" % kv for kv in shown.items())


def main():
    with open(sys.argv[1]) as src, open(sys.argv[2], "w") as dst:
        for line in src:
            line = line.strip()
            if not line:
                continue
            req = dict(tok.split("=", 1) for tok in line.split())
            answer = encode(req) if req["op"] == "encode" else decode(req)
            dst.write(answer + "\n")


if __name__ == "__main__":
    main()
