#!/usr/bin/python3
"""Writes the seed corpus of the cloud-reply fuzz target: the fake cloud's
replies (cloud_reply.py) under the target's fixed key, one file per case.

  reply_corpus.py FOLDER
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cloud_reply  # noqa: E402
import lumop_wire  # noqa: E402

KEY = bytes(range(16))
ODL = '<?xml version="1.0" encoding="UTF-8"?>\n<OTAOptimizedDIDList><Network/></OTAOptimizedDIDList>\n'
BOM = "[LUMOGen3.0_CU]\nItem1=http://cdn.example/app_xml.tar.gz\nOptions=SilentInstall\n"

CASES = {
    "odl": [{"kind": "odl", "text": ODL}],
    "manifest": [{"kind": "manifest", "text": BOM}],
    "ids": [{"kind": "ids", "entries": [[4, 41, 7], [1, 10, 3], [7, 1, 1]]}],
    "busy": [{"kind": "status", "code": 2}],
    "down": [{"kind": "status", "code": 3}],
    "invalid_security": [{"kind": "status", "code": 4}],
    "error": [{"kind": "status", "code": 9}],
    "several": [{"kind": "odl", "text": ODL}, {"kind": "status", "code": 2},
                {"kind": "ids", "entries": [[4, 5, 6]]}, {"kind": "manifest", "text": BOM}],
    "manifest_odl": [{"kind": "manifest", "text": BOM}, {"kind": "odl", "text": ODL}],
    "odl_manifest": [{"kind": "odl", "text": ODL}, {"kind": "manifest", "text": BOM}],
    "ids_manifest": [{"kind": "ids", "entries": [[4, 41, 7]]}, {"kind": "manifest", "text": BOM}],
    "bom_mark_odl": [{"kind": "odl", "text": "\ufeff \n" + ODL, "security": 3}],
    "insecure": [{"kind": "manifest", "text": BOM, "security": 2},
                 {"kind": "odl", "text": ODL, "security": 0}],
    "tampered": [{"kind": "manifest", "text": BOM, "tamper": True}],
    "empty_packet": [{"kind": "empty"}, {"kind": "odl", "text": ODL}],
    "raw": [{"kind": "raw", "text": "CAEA/////w=="}, {"kind": "raw", "text": "not base64"}],
    "no_resp_status": [{"kind": "status", "code": 2, "flags": 0x09}],
    "short_form": [{"kind": "message", "service": 4, "cmd": 2, "text": BOM, "flags": 0x07,
                    "security": 3}],
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    with tempfile.NamedTemporaryFile() as device:
        store = bytearray(lumop_wire.STORE_BYTES)
        for i in range(8):
            at = lumop_wire.KEYS_OFFSET + 16 * i
            store[at:at + 16] = KEY
        store[lumop_wire.ESN_OFFSET:lumop_wire.ESN_OFFSET + 8] = b"ESN12345"
        device.write(bytes(store))
        device.flush()
        for name, packets in CASES.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(cloud_reply.reply_of(packets, device.name))
    with open(os.path.join(folder, "garbage"), "w") as f:
        f.write("<html><body>502 Bad Gateway</body></html>")
    with open(os.path.join(folder, "spaced"), "w") as f:
        f.write('{ "data" : [ "QUJD" ,\n "" ] }\n')


if __name__ == "__main__":
    main()
