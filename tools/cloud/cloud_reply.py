#!/usr/bin/python3
"""Builds the cloud's replies to the unit's vehicle-log posts.

  cloud_reply.py --device DEVICE --spec SPEC.json --out BODY

SPEC is a JSON list of packets; BODY gets {"data":["<base64>",...]}, one
string per packet, each the base64 text of one binary cloud message encoded
with tools/cloud/lumop_wire.py under the unit's own device key (read from the
provisioning store at the end of DEVICE) and carrying the unit's ESN.

A packet is an object with "kind":
  "odl"       payload "text"; service 4, command 0 ("cmd" to change); signed
  "manifest"  payload "text"; service 4, command 2; encrypted and signed
  "ids"       "entries": [[service, module id, server id], ...]; service 1, command 2
  "status"    "code"; service 1, command 0; payload "text" (default one zero byte)
  "message"   "service", "cmd", payload "text" or "hex"
  "empty"     nothing between the quotes
  "raw"       "text" put into the array as it is
Options of the encoded kinds: "security" (0 none, 1 encrypted, 2 signed,
3 both), "key" (key index 0-7, default 3), "flags" (the wire's flag byte; by
default high bandwidth, response, ESN and the security bits), "mod" and "srv"
(message ids), "tamper" (a payload byte changed after encoding).
"""
import argparse
import base64
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lumop_wire  # noqa: E402
from lumop_wire import ENC, ESN, HIGH, RESP, SIGN  # noqa: E402

DEFAULTS = {
    "odl": {"service": 4, "cmd": 0, "security": 2},
    "manifest": {"service": 4, "cmd": 2, "security": 3},
    "ids": {"service": 1, "cmd": 2, "security": 0},
    "status": {"service": 1, "cmd": 0, "security": 0},
    "message": {"security": 2},
}


def payload_of(spec, kind):
    if kind == "ids":
        entries = spec["entries"]
        out = bytes([len(entries)])
        for service, mod, srv in entries:
            out += bytes([service]) + mod.to_bytes(4, "big") + srv.to_bytes(4, "big")
        return out
    if "hex" in spec:
        return bytes.fromhex(spec["hex"])
    if "text" in spec:
        return spec["text"].encode("utf-8")
    return b"\0"


def message_of(spec, device, seq):
    kind = spec["kind"]
    field = dict(DEFAULTS[kind])
    field.update(spec)
    security = field["security"]
    flags = field.get("flags")
    if flags is None:
        flags = HIGH | RESP | ESN | (SIGN if security & 2 else 0) | (ENC if security & 1 else 0)
    index = field.get("key", 3)
    payload = payload_of(spec, kind)
    iv = bytes((seq * 37 + i * 11) & 0xFF for i in range(16))
    wire, _ = lumop_wire.encode(flags, field["service"], field["cmd"], 1, index, payload,
                                lumop_wire.device_key(device, index),
                                esn=lumop_wire.device_esn(device), mod=field.get("mod", 1000 + seq),
                                srv=field.get("srv", 2), status=field.get("code", 0), iv=iv)
    if field.get("tamper"):
        at = lumop_wire.layout(flags)["header"]
        wire = wire[:at] + bytes([wire[at] ^ 0x01]) + wire[at + 1:]
    return base64.b64encode(wire).decode("ascii")


def reply_of(packets, device):
    data = []
    for seq, spec in enumerate(packets):
        kind = spec["kind"]
        if kind == "empty":
            data.append("")
        elif kind == "raw":
            data.append(spec["text"])
        else:
            data.append(message_of(spec, device, seq))
    return json.dumps({"data": data}, separators=(",", ":"))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--device", default="/dev/hd0")
    p.add_argument("--spec", required=True)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    with open(args.spec) as f:
        packets = json.load(f)
    body = reply_of(packets, args.device)
    with open(args.out, "w") as f:
        f.write(body)


if __name__ == "__main__":
    main()
