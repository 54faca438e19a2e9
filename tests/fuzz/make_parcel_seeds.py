#!/usr/bin/env python3
"""Writes the seed corpus of parcel_fuzzer into corpus/parcel/: requests that
the stubs accept, in the fuzzer's input layout (see parcel_fuzzer.cpp), so
fuzzing starts from inputs that reach past the interface token checks.
Run it again after changing the layout: python3 make_parcel_seeds.py"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "parcel")

# The fuzzer's binder pool, in order.
CAPTURE, CLIENT, SERVICE, MANAGER, PRODUCER, PLAIN, HEAP, MEMORY = range(8)
# Object kinds (low three bits of the kind byte).
LOCAL, NULL, FORGED, FD, WEAK = range(5)


def i32(v):
    return struct.pack("<i", v)


def i64(v):
    return struct.pack("<q", v)


def string16(s):
    units = s.encode("utf-16-le")
    raw = i32(len(s)) + units + b"\0\0"
    return raw + b"\0" * (-len(raw) % 4)


def token(descriptor):
    return i32(0x00400000) + string16(descriptor)


OBJECT = b"\0" * 24  # room for one flat_binder_object


def seed(objects, stub, code, data, program=b"", flags=0):
    """objects: (kind, target, offset) triples."""
    out = bytes([len(objects)])
    for kind, target, offset in objects:
        out += bytes([kind | (target << 4)]) + struct.pack("<H", offset)
    out += bytes([stub]) + struct.pack("<I", code) + bytes([flags])
    out += struct.pack("<H", len(data)) + data + program
    return out


CAP = token("android.media.IMediaCapture")
seeds = {}
t = len(CAP)
seeds["capture-set-data-source"] = seed([(FD, 0, t)], CAPTURE, 2, CAP + OBJECT + i64(0) + i64(4096))
seeds["capture-set-output-file"] = seed([(FD, 0, t)], CAPTURE, 3, CAP + OBJECT)
seeds["capture-set-surface"] = seed([(LOCAL, PRODUCER, t)], CAPTURE, 4, CAP + OBJECT)
seeds["capture-start-end-time"] = seed([], CAPTURE, 5, CAP + i32(0) + i32(5000))
seeds["capture-get-frame"] = seed([], CAPTURE, 17, CAP + i32(1000))
seeds["capture-position"] = seed([], CAPTURE, 16, CAP)
seeds["capture-wrong-token"] = seed([], CAPTURE, 10, token("android.media.IMediaCaptureClient"))

SVC = token("android.media.IMediaCaptureService")
seeds["service-create"] = seed([(LOCAL, CLIENT, len(SVC) + 4)], SERVICE, 1, SVC + i32(1234) + OBJECT)
seeds["service-create-null-client"] = seed([(NULL, 0, len(SVC) + 4)], SERVICE, 1, SVC + i32(1) + OBJECT)

CLI = token("android.media.IMediaCaptureClient")
extra = i32(77)
seeds["client-notify"] = seed([], CLIENT, 1, CLI + i32(100) + i32(100) + i32(-2**31) + i32(0), flags=1)
seeds["client-notify-obj"] = seed([], CLIENT, 1, CLI + i32(5) + i32(0) + i32(0) + i32(len(extra)) + extra, flags=1)

SM = token("android.os.IServiceManager")
name = string16("media.mediacapture")
seeds["manager-add"] = seed([(LOCAL, SERVICE, len(SM) + len(name))], MANAGER, 3, SM + name + OBJECT + i32(0))
seeds["manager-check"] = seed([], MANAGER, 2, SM + name)

seeds["memory-get"] = seed([], MEMORY, 1, token("android.utils.IMemory"))
seeds["heap-id"] = seed([], HEAP, 1, token("android.utils.IMemoryHeap"))
seeds["interface-transaction"] = seed([], PLAIN, 0x5f4e5446, b"")

# Plain reads over mixed objects: each op byte picks a read (see runOp).
mixed = i32(3) + OBJECT + string16("abc") + OBJECT + i64(-1) + OBJECT + b"x\0\0\0"
objs = [(LOCAL, CAPTURE, 4), (FD, 0, 4 + 24 + 12), (FORGED, 0, 4 + 24 + 12 + 24 + 8)]
program = bytes([0, 8, 3, 10, 1, 9, 6, 13, 0, 0, 16, 0, 0, 0xff, 0, 17, 4, 0, 64, 19, 1, 14, 0, 15, 3])
seeds["reads-mixed"] = seed(objs, PLAIN, 0x00ffffff, mixed, program)
seeds["reads-weak-and-raw"] = seed([(WEAK, CLIENT, 0)], PLAIN, 1, OBJECT + string16("z"),
                                   bytes([8, 9, 13, 24, 0, 3, 4, 5, 7, 11, 8, 12, 4, 2, 18]))

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print("wrote %d seeds to %s" % (len(seeds), OUT))
