# Builds one sample package archive (gzip-compressed tar) with Python's tarfile:
#   python3 archive_samples.py <case> <output.tar.gz> <outside-dir> [version_der]
# <outside-dir> is where hostile members aim (absolute names, link targets); with
# "version_der" a member "Version.der" follows the case's members.
import gzip
import io
import os
import sys
import tarfile

case, out, outside = sys.argv[1], sys.argv[2], sys.argv[3]
with_version_der = len(sys.argv) > 4 and sys.argv[4] == "version_der"


def member(name, data=b"", kind=tarfile.REGTYPE, **extra):
    info = tarfile.TarInfo(name)
    info.type = kind
    regular = kind in (tarfile.REGTYPE, tarfile.CONTTYPE, tarfile.GNUTYPE_SPARSE)
    info.size = len(data) if regular else 0
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    info.mtime = 1600000000
    for key, value in extra.items():
        setattr(info, key, value)
    return info, (io.BytesIO(data) if regular else None)


def raw_tar(members, fmt=tarfile.GNU_FORMAT, global_headers=None):
    if with_version_der:
        members = members + [member("Version.der", b"signed version\n")]
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt, pax_headers=global_headers) as tar:
        for info, data in members:
            tar.addfile(info, data)
    return buf.getvalue()


def repair_sum(raw, at):
    header = bytearray(raw[at:at + 512])
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
    return raw[:at] + bytes(header) + raw[at + 512:]


def patched(raw, at, offset, value):
    raw = raw[:at + offset] + value + raw[at + offset + len(value):]
    return repair_sum(raw, at)


def good_members():
    return [
        member("top.txt", b"top\n"),
        member("empty"),
        member("d", kind=tarfile.DIRTYPE),
        member("d/a.bin", os.urandom(70000)),
        member("d/sub/deep.txt", b"deep\n"),
        member("keepdir", kind=tarfile.DIRTYPE),
        member("keepdir/new", b"new\n"),
    ]


long_name = "long/" + "n" * 120 + "/" + "f" * 90 + ".txt"
prefix_name = "p" * 90 + "/" + "q" * 50 + "/file.txt"
raw = None
compressed = None
if case == "gnu":
    raw = raw_tar(good_members())
elif case == "pax":
    raw = raw_tar(good_members() + [member(long_name, b"pax\n", uid=10**9),
                                    member("\u00e9t\u00e9.txt", b"utf8\n")],
                  tarfile.PAX_FORMAT)
elif case == "gnu_long_name":
    raw = raw_tar([member(long_name, b"long\n")])
elif case == "ustar_prefix":
    raw = raw_tar([member(prefix_name, b"prefix\n")], tarfile.USTAR_FORMAT)
elif case == "after_the_end":
    raw = raw_tar(good_members()) + os.urandom(4096)
elif case == "hard_link":
    raw = raw_tar(good_members() + [member("hl", kind=tarfile.LNKTYPE, linkname="top.txt")])
elif case == "symlink_then_file":
    raw = raw_tar([member("top.txt", b"top\n"),
                   member("ln", kind=tarfile.SYMTYPE, linkname=outside),
                   member("ln/escaped", b"escaped\n")])
elif case == "dotdot":
    raw = raw_tar([member("top.txt", b"top\n"), member("d/../../escaped", b"escaped\n")])
elif case == "absolute":
    raw = raw_tar([member(outside + "/escaped", b"escaped\n")])
elif case == "fifo":
    raw = raw_tar(good_members() + [member("fifo", kind=tarfile.FIFOTYPE)])
elif case == "device":
    raw = raw_tar([member("null", kind=tarfile.CHRTYPE, devmajor=1, devminor=3)])
elif case == "pax_linkpath":
    raw = raw_tar([member("top.txt", b"top\n"),
                   member("f", b"x", pax_headers={"linkpath": outside})], tarfile.PAX_FORMAT)
elif case == "pax_path_escapes":
    raw = raw_tar([member("inside", b"x", pax_headers={"path": "../escaped"})],
                  tarfile.PAX_FORMAT)
elif case == "sparse":
    raw = raw_tar(good_members() + [member("s", b"sparse", kind=tarfile.GNUTYPE_SPARSE)])
elif case == "contiguous":
    raw = raw_tar([member("c", b"contiguous", kind=tarfile.CONTTYPE)])
elif case == "global_pax":
    raw = raw_tar([member("top.txt", b"top\n")], tarfile.PAX_FORMAT, {"comment": "x"})
elif case == "base256_size":
    raw = raw_tar([member("top.txt", b"top\n")])
    raw = patched(raw, 0, 124, b"\x80" + b"\0" * 10 + b"\x04")
elif case == "v7_header":
    raw = raw_tar([member("top.txt", b"top\n")])
    raw = patched(raw, 0, 257, b"\0" * 8)
elif case == "bad_checksum":
    raw = bytearray(raw_tar(good_members()))
    second = 1024  # top.txt's header and one data block
    raw[second + 150] = ord("7") if raw[second + 150] != ord("7") else ord("6")
    raw = bytes(raw)
elif case == "lone_zero_block":
    first = raw_tar([member("top.txt", b"top\n")])
    raw = first[:1024] + b"\0" * 512 + raw_tar([member("later", b"later\n")])
elif case == "no_end_blocks":
    raw = raw_tar([member("top.txt", b"top\n")])[:1024]
elif case == "truncated_gzip":
    compressed = gzip.compress(raw_tar(good_members()))
    compressed = compressed[:len(compressed) * 2 // 3]
elif case == "after_the_gzip":
    compressed = gzip.compress(raw_tar(good_members())) + b"trailing garbage"
else:
    sys.exit("unknown case " + case)
if compressed is None:
    compressed = gzip.compress(raw)
with open(out, "wb") as f:
    f.write(compressed)
