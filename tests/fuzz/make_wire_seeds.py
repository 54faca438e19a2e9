#!/usr/bin/env python3
"""Writes the seed corpus of wire_fuzzer into corpus/wire/: well-formed
frames of each type (one descriptor byte first, then the stream), so the
fuzzer starts from the shapes a peer really sends."""
import os
import struct

MAGIC = 0x31524E42
HELLO, TRANSACTION, REPLY, RELEASE = 1, 2, 3, 4
NULL, SENDER, RECEIVER, FD = 1, 2, 3, 4


def frame(ftype, flags=0, code=0, target=0, data=b"", objects=()):
    fds = sum(1 for o in objects if o[1] == FD)
    body = bytearray(data)
    for offset, _, _ in objects:
        body[offset:offset + 24] = bytes(24)
    head = struct.pack("<IHHIIIIQ", MAGIC, ftype, fds, flags, code, len(data), len(objects), target)
    recs = b"".join(struct.pack("<IIQ", o, k, v) for o, k, v in objects)
    return head + bytes(body) + recs


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "wire")
    os.makedirs(out, exist_ok=True)
    token = struct.pack("<i", 0x00400000) + struct.pack("<i", 4) + "test".encode("utf-16-le") + bytes(4)
    seeds = {
        "hello-calls": b"\x00" + frame(HELLO, 1, 1, data=b"p1234.0123456789abcdef"),
        "hello-events": b"\x00" + frame(HELLO, 2, 1, data=b"p42.fedcba9876543210"),
        "transaction-plain": b"\x00" + frame(TRANSACTION, 0, 1, 5, token),
        "transaction-oneway": b"\x00" + frame(TRANSACTION, 1, 1, 5, token + bytes(8)),
        "transaction-objects": b"\x01" + frame(TRANSACTION, 0, 3, 0, bytes(96),
                                               [(0, SENDER, 7), (24, RECEIVER, 3), (48, NULL, 0), (72, FD, 0)]),
        "transaction-two-fds": b"\x02" + frame(TRANSACTION, 0, 3, 2, bytes(48), [(0, FD, 0), (24, FD, 1)]),
        "reply-status": b"\x00" + frame(REPLY, 0, 0xFFFFFFE0, data=bytes(4)),
        "reply-binder": b"\x00" + frame(REPLY, 0, 0, data=bytes(28), objects=[(4, SENDER, 1)]),
        "release": b"\x00" + frame(RELEASE, 0, 2, 9),
        "hello-then-calls": b"\x00" + frame(HELLO, 1, 1, data=b"p7.00000000000000aa")
                            + frame(TRANSACTION, 0, 1, 0, token) + frame(TRANSACTION, 0, 2, 1, bytes(8)),
        "truncated": b"\x00" + frame(TRANSACTION, 0, 1, 5, token)[:-5],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
