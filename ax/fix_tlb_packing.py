#!/usr/bin/env python3
"""Rewrites the record layouts of a widl-built type library to 4-byte packing.

widl places every record field at a multiple of its own size (an I8 at a
multiple of 8) and has no way to ask for less. The records of KavroAX use
4-byte packing, so after widl this rewrites, in each record type of the
compiled type library (MSFT format): every field's instance offset, the
record's instance size and its alignment. Nothing else changes.

The MSFT layout this relies on: the header (0x54 bytes, then the type-info
offset table, then the 15-entry segment directory, the first segment being
the type-info table); each type-info block of 0x64 bytes holds the kind in
bits 0-3 and the alignment in bits 11-15 of its first word, the file offset
of its member data in the second word and the instance size in word 20; the
member data starts with its total length, then one record per field whose
first 16-bit word is the record's length, whose second 32-bit word is the
field type (a base type when bit 31 is set, the variant type in the low 16
bits) and whose fifth 32-bit word is the field's offset.

Usage: fix_tlb_packing.py IN.tlb OUT.tlb
"""
import struct
import sys

TKIND_RECORD = 1
PACK = 4
# Sizes of the variant types a record of this library holds.
VT_SIZE = {2: 2, 3: 4, 8: 4, 11: 2, 16: 1, 17: 1, 18: 2, 19: 4, 20: 8, 21: 8, 22: 4, 23: 4}


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def fix(data):
    b = bytearray(data)
    if b[0:4] != b"MSFT":
        raise SystemExit("not an MSFT type library")
    varflags = u32(b, 0x14)
    count = u32(b, 0x20)
    pos = 0x54 + (4 if varflags & 0x100 else 0)
    offsets = [u32(b, pos + 4 * i) for i in range(count)]
    segdir = pos + 4 * count
    typeinfo_seg = u32(b, segdir)
    changed = 0
    for off in offsets:
        ti = typeinfo_seg + off
        kind_word = u32(b, ti)
        if kind_word & 0xF != TKIND_RECORD:
            continue
        mem = u32(b, ti + 4)
        nvars = u32(b, ti + 24) >> 16
        rec = mem + 4
        layout = 0
        for _ in range(nvars):
            reclen = struct.unpack_from("<H", b, rec)[0]
            datatype = u32(b, rec + 4)
            if not datatype & 0x80000000:
                raise SystemExit("record field of a non-base type at 0x%x" % rec)
            size = VT_SIZE[datatype & 0xFFFF]
            align = min(size, PACK)
            layout = (layout + align - 1) // align * align
            struct.pack_into("<I", b, rec + 16, layout)
            layout += size
            rec += reclen
        size = (layout + PACK - 1) // PACK * PACK
        struct.pack_into("<I", b, ti + 80, size)
        struct.pack_into("<I", b, ti, (kind_word & ~(0x1F << 11)) | (PACK << 11))
        changed += 1
    return bytes(b), changed


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data, changed = fix(f.read())
    if changed == 0:
        raise SystemExit("no record types found")
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
