"""Zip packages written entry by entry, for damaged and unusual packages that Python's zipfile
would not write: entries that share their data, sizes only in ZIP64 extra fields."""
import struct
import zlib


def write_package(path, parts, aliases=None, zip64=False):
    """Writes `parts` ([(name, bytes)], deflated) to the zip `path`.

    `aliases` ({name: part}) adds directory entries named `name` that point at the data of
    `part`, as a copy of its entry (the name must be as long as the part's). With `zip64`,
    the sizes are only in ZIP64 extra fields, in both headers."""
    local, central, records = bytearray(), bytearray(), {}
    for name, data in parts:
        packed = zlib.compress(data, 6)[2:-4]
        crc = zlib.crc32(data)
        name_b = name.encode()
        offset = len(local)
        if zip64:
            extra = struct.pack("<HHQQ", 1, 16, len(data), len(packed))
            sizes = (0xFFFFFFFF, 0xFFFFFFFF)
        else:
            extra, sizes = b"", (len(packed), len(data))
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if zip64 else 20, 0, 8, 0, 0x21,
                             crc, *sizes, len(name_b), len(extra)) + name_b + extra + packed
        records[name] = (name_b, crc, len(packed), len(data), offset)
    entries = [records[name] for name, _ in parts]
    for alias, part in (aliases or {}).items():
        name_b, crc, packed, size, offset = records[part]
        assert len(alias) == len(name_b), "an alias is as long as its part's name"
        entries.append((alias.encode(), crc, packed, size, offset))
    for name_b, crc, packed, size, offset in entries:
        if zip64:
            extra = struct.pack("<HHQQ", 1, 16, size, packed)
            fields = (0xFFFFFFFF, 0xFFFFFFFF, offset)
        else:
            extra, fields = b"", (packed, size, offset)
        c, s, o = fields
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45 if zip64 else 20, 45 if zip64 else 20,
                               0, 8, 0, 0x21, crc, c, s, len(name_b), len(extra), 0, 0, 0, 0, o) + name_b + extra
    start = len(local)
    tail = b""
    if zip64:
        tail += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries),
                            len(central), start)
        tail += struct.pack("<IIQI", 0x07064B50, 0, start + len(central), 1)
    tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    with open(path, "wb") as f:
        f.write(bytes(local) + bytes(central) + tail)
