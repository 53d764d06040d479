#!/usr/bin/python3
"""Independent LumoP encoder and decoder for the codec's cross-check test.

Reads one request per line (space separated key=value tokens) from the file
named first and writes one answer line per request to the file named second.
The field layout is derived here from the wire format itself, and AES-CCM and
AES-CMAC come from python3-cryptography, so nothing is shared with the codec.

  op=encode wire=F service=N cmd=N cpu=N idx=N size=N seed=N esn=HEX mod=N srv=N
            status=N iv=HEX key=HEX out=PATH        -> tag=HEX (computed tag or -)
  op=decode key=HEX in=PATH payload_out=PATH        -> result=ok|badtag and fields
"""
import sys

from cryptography.hazmat.primitives import cmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESCCM
from cryptography.exceptions import InvalidTag

RESP, HIGH, SIGN, ENC, ESN = 0x10, 0x08, 0x04, 0x02, 0x01


def pattern(size, seed):
    block = bytes((i * 167 + seed) % 251 for i in range(251))
    return (block * (size // 251 + 1))[:size]


def layout(flags):
    """Offsets of the optional fields, walking the wire format in order."""
    high = bool(flags & HIGH)
    pos = 7 if high else 5
    out = {"esn": None, "ids": None, "iv": None}
    if flags & ESN:
        out["esn"] = pos
        pos += 8
    if high and flags & RESP:
        out["ids"] = pos
        pos += 9
    ivlen = 16 if high else 8
    if flags & ENC:
        out["iv"] = pos
        pos += ivlen
    out["header"] = pos
    out["ivlen"] = ivlen
    out["taglen"] = ivlen
    return out


def nonce_of(iv, size):
    size_bytes = (size.bit_length() + 7) // 8
    width = max(2, size_bytes, 15 - min(len(iv), 13))
    return iv[:15 - width], width


def ccm_encrypt(key, iv, aad, plain, taglen):
    nonce, _ = nonce_of(iv, len(plain))
    out = AESCCM(key, tag_length=taglen).encrypt(nonce, plain, aad)
    return out[:-taglen], out[-taglen:]


def ccm_ctr(key, iv, data):
    """The counter-mode half of CCM, built from the block cipher directly."""
    nonce, width = nonce_of(iv, len(data))
    counter1 = bytes([width - 1]) + nonce + (1).to_bytes(width, "big")
    dec = Cipher(algorithms.AES(key), modes.CTR(counter1)).decryptor()
    return dec.update(data) + dec.finalize()


def cmac_of(key, data, taglen):
    c = cmac.CMAC(algorithms.AES(key))
    c.update(data)
    return c.finalize()[:taglen]


def encode(req):
    flags = int(req["wire"])
    size = int(req["size"])
    high = bool(flags & HIGH)
    lay = layout(flags)
    head = bytes([flags, int(req["service"]),
                  ((int(req["cmd"]) & 0xF) << 4) | (int(req["cpu"]) << 3) | int(req["idx"])])
    head += size.to_bytes(4 if high else 2, "big")
    if flags & ESN:
        head += bytes.fromhex(req["esn"])
    if lay["ids"] is not None:
        head += int(req["mod"]).to_bytes(4, "big") + int(req["srv"]).to_bytes(4, "big")
        head += bytes([int(req["status"])])
    iv = bytes.fromhex(req["iv"])[:lay["ivlen"]]
    if flags & ENC:
        head += iv
    assert len(head) == lay["header"]
    key = bytes.fromhex(req["key"])
    plain = pattern(size, int(req["seed"]))
    tag = b""
    if flags & ENC:
        body, tag = ccm_encrypt(key, iv, head, plain, lay["taglen"])
    else:
        body = plain
        if flags & SIGN:
            tag = cmac_of(key, head + body, lay["taglen"])
    wire = head + body + (tag if flags & SIGN else b"")
    with open(req["out"], "wb") as f:
        f.write(wire)
    return "tag=" + (tag.hex() if tag else "-")


def decode(req):
    key = bytes.fromhex(req["key"])
    with open(req["in"], "rb") as f:
        msg = f.read()
    flags = msg[0]
    high = bool(flags & HIGH)
    lay = layout(flags)
    size = int.from_bytes(msg[3:7] if high else msg[3:5], "big")
    head = msg[:lay["header"]]
    body = msg[lay["header"]:lay["header"] + size]
    received = msg[lay["header"] + size:lay["header"] + size + lay["taglen"]]
    fields = {"ver": flags >> 5, "service": msg[1], "cmd": msg[2] >> 4, "cpu": (msg[2] >> 3) & 1,
              "idx": msg[2] & 7, "size": size, "esn": "-", "mod": "-", "srv": "-", "status": "-",
              "iv": "-"}
    if lay["esn"] is not None:
        fields["esn"] = msg[lay["esn"]:lay["esn"] + 8].hex()
    if lay["ids"] is not None:
        at = lay["ids"]
        fields["mod"] = int.from_bytes(msg[at:at + 4], "big")
        fields["srv"] = int.from_bytes(msg[at + 4:at + 8], "big")
        fields["status"] = msg[at + 8]
    result = "ok"
    tag = b""
    if flags & ENC:
        iv = msg[lay["iv"]:lay["iv"] + lay["ivlen"]]
        fields["iv"] = iv.hex()
        plain = ccm_ctr(key, iv, body)
        _, tag = ccm_encrypt(key, iv, head, plain, lay["taglen"])
        if flags & SIGN:
            nonce, _ = nonce_of(iv, size)
            try:
                AESCCM(key, tag_length=lay["taglen"]).decrypt(nonce, body + received, head)
            except InvalidTag:
                result = "badtag"
    else:
        plain = body
        if flags & SIGN:
            tag = cmac_of(key, head + body, lay["taglen"])
            c = cmac.CMAC(algorithms.AES(key))
            c.update(head + body)
            if c.finalize()[:lay["taglen"]] != received:
                result = "badtag"
    with open(req["payload_out"], "wb") as f:
        f.write(plain)
    fields["tag"] = tag.hex() if tag else "-"
    return "result=" + result + "".join(" %s=%s" % kv for kv in fields.items())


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
