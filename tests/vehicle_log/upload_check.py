#!/usr/bin/python3
"""Checks an upload body of the vehicle log without the unit's codec.

  upload_check.py BODY LOG DEVICE

BODY must be exactly {"data":["<base64>"]}; the base64 text is one signed
binary cloud message: a 24-byte big-endian header (flags 0x1D: response,
high bandwidth, signed, ESN; service; command << 4 | cpu bit | key index;
u32 size; 8-byte ESN; u32 module id; u32 server id; u8 status), the payload
and a 16-byte AES-CMAC over header and payload under device key (index + 1),
read from the provisioning store at the end of DEVICE. The payload must be
LOG byte for byte; with LOG "-" it is printed instead (hex, as "payload"). Prints the header fields, one "name value" a line
(the ESN in hex); exit status 1 with the
reason on stderr when anything is off.
"""
import base64
import re
import struct
import sys

from cryptography.hazmat.primitives import cmac
from cryptography.hazmat.primitives.ciphers import algorithms

STORE_BYTES = 1 << 20
KEY_OFFSET = 1


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def main():
    body_path, log_path, device = sys.argv[1:4]
    body = open(body_path, 'rb').read()
    m = re.fullmatch(rb'\{"data":\["([A-Za-z0-9+/]*={0,2})"\]\}', body)
    if not m:
        fail('body is not {"data":["<base64>"]}')
    wire = base64.b64decode(m.group(1), validate=True)
    if len(wire) < 24 + 16:
        fail('message too short')
    header = wire[:24]
    flags, service, sub, size = struct.unpack('>BBBI', header[:7])
    esn = header[7:15]
    module_id, server_id, status = struct.unpack('>IIB', header[15:24])
    if flags != 0x1D:
        fail('flags %02x' % flags)
    index = sub & 0x7
    payload = wire[24:24 + size]
    tag = wire[24 + size:24 + size + 16]
    if len(payload) != size or len(tag) != 16:
        fail('size %d does not fit the message of %d bytes' % (size, len(wire)))
    with open(device, 'rb') as dev:
        dev.seek(-STORE_BYTES + KEY_OFFSET + 16 * index, 2)
        key = dev.read(16)
    mac = cmac.CMAC(algorithms.AES(key))
    mac.update(header + payload)
    if mac.finalize() != tag:
        fail('tag does not verify under key item %d' % (index + 1))
    if log_path != '-' and payload != open(log_path, 'rb').read():
        fail('payload differs from the log')
    fields = {
        'service': service, 'command': sub >> 4, 'cpu': (sub >> 3) & 1, 'key_index': index,
        'size': size, 'esn': esn.hex(), 'module_id': module_id,
        'server_id': server_id, 'status': status, 'trailing': len(wire) - 24 - size - 16,
    }
    if log_path == '-':
        fields['payload'] = payload.hex() or '-'
    for name in sorted(fields):
        print(name, fields[name])


if __name__ == '__main__':
    main()
