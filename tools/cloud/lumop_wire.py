"""The "LumoP" binary cloud message as the cloud builds and reads it.

Written from the wire format alone, with AES-CCM and AES-CMAC from
python3-cryptography, so that nothing is shared with the unit's codec: the
codec's cross-check, the fake cloud's replies and the checks of what the unit
posted all use it.
"""

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import cmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESCCM

RESP, HIGH, SIGN, ENC, ESN = 0x10, 0x08, 0x04, 0x02, 0x01

# The provisioning store in the last MiB of the unit's raw flash device: eight
# 16-byte device keys from byte 1, the 8-byte ESN behind them.
STORE_BYTES = 1 << 20
KEYS_OFFSET = 1
ESN_OFFSET = KEYS_OFFSET + 8 * 16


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


def encode(flags, service, cmd, cpu, idx, payload, key, esn=b"\0" * 8, mod=0, srv=0,
           status=0, iv=b"\0" * 16):
    """The message bytes and the tag computed (b"" without protection)."""
    high = bool(flags & HIGH)
    lay = layout(flags)
    head = bytes([flags, service, ((cmd & 0xF) << 4) | (cpu << 3) | idx])
    head += len(payload).to_bytes(4 if high else 2, "big")
    if flags & ESN:
        head += bytes(esn[:8]).ljust(8, b"\0")
    if lay["ids"] is not None:
        head += mod.to_bytes(4, "big") + srv.to_bytes(4, "big") + bytes([status])
    iv = bytes(iv)[:lay["ivlen"]].ljust(lay["ivlen"], b"\0")
    if flags & ENC:
        head += iv
    assert len(head) == lay["header"]
    tag = b""
    if flags & ENC:
        body, tag = ccm_encrypt(key, iv, head, payload, lay["taglen"])
    else:
        body = payload
        if flags & SIGN:
            tag = cmac_of(key, head + body, lay["taglen"])
    return head + body + (tag if flags & SIGN else b""), tag


def decode(msg, key):
    """The fields of a message, its plain payload, the tag computed and whether
    the received tag verifies (True without a tag)."""
    flags = msg[0]
    high = bool(flags & HIGH)
    lay = layout(flags)
    size = int.from_bytes(msg[3:7] if high else msg[3:5], "big")
    head = msg[:lay["header"]]
    body = msg[lay["header"]:lay["header"] + size]
    received = msg[lay["header"] + size:lay["header"] + size + lay["taglen"]]
    fields = {"ver": flags >> 5, "service": msg[1], "cmd": msg[2] >> 4, "cpu": (msg[2] >> 3) & 1,
              "idx": msg[2] & 7, "size": size, "esn": None, "mod": None, "srv": None,
              "status": None, "iv": None,
              "trailing": len(msg) - lay["header"] - size - (lay["taglen"] if flags & SIGN else 0)}
    if lay["esn"] is not None:
        fields["esn"] = msg[lay["esn"]:lay["esn"] + 8]
    if lay["ids"] is not None:
        at = lay["ids"]
        fields["mod"] = int.from_bytes(msg[at:at + 4], "big")
        fields["srv"] = int.from_bytes(msg[at + 4:at + 8], "big")
        fields["status"] = msg[at + 8]
    verified = True
    tag = b""
    if flags & ENC:
        iv = msg[lay["iv"]:lay["iv"] + lay["ivlen"]]
        fields["iv"] = iv
        plain = ccm_ctr(key, iv, body)
        _, tag = ccm_encrypt(key, iv, head, plain, lay["taglen"])
        if flags & SIGN:
            nonce, _ = nonce_of(iv, size)
            try:
                AESCCM(key, tag_length=lay["taglen"]).decrypt(nonce, body + received, head)
            except InvalidTag:
                verified = False
    else:
        plain = body
        if flags & SIGN:
            tag = cmac_of(key, head + body, lay["taglen"])
            verified = tag == received
    return fields, plain, tag, verified


def read_store(device, offset, length):
    with open(device, "rb") as dev:
        dev.seek(-STORE_BYTES + offset, 2)
        return dev.read(length)


def device_key(device, index):
    """Device key of key index `index` (store item index + 1)."""
    return read_store(device, KEYS_OFFSET + 16 * index, 16)


def device_esn(device):
    return read_store(device, ESN_OFFSET, 8)
