#!/usr/bin/env python3
"""Writes the seed corpora under corpus/ (committed; rerun only to change the seeds)."""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(harness, name, data):
    d = os.path.join(HERE, "corpus", harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# driver_fuzzer: 8 bytes of camera id, then steps (see the harness).
def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def set_link(port, address):
    return b"\x00" + u32(port) + u32(address) + u32(0)


def control(code, param=b"", null=False):
    sel = bytes([code]) if 0 <= code < 0xF0 else b"\xf0" + u32(code)
    return b"\x01" + sel + (b"\x00" if null else b"\x07") + param


def tour(stops):
    return b"\x04" + bytes([len(stops)]) + b"".join(bytes(s) for s in stops)


STOP_TOUR = b"\x05"
ID = u32(7) + u32(0)

write("driver_fuzzer", "moves", ID + set_link(1, 1) + b"".join(
    control(c, null=True) for c in list(range(1, 9)) + [16, 9, 16]))
write("driver_fuzzer", "presets", ID + set_link(3, 0x1FF) + control(25, b"\x05") +
      control(26, b"\x10") + control(25, null=True) + control(16, null=True))
write("driver_fuzzer", "every_code", ID + set_link(2, 2) + b"".join(
    control(c, bytes(8)) for c in list(range(0, 30)) + [159, 160, 162, 163, 200]) +
      control(-1, null=True) + control(0x7FFFFFFF, null=True))
write("driver_fuzzer", "speed_change", ID + set_link(1, 1) + control(4, null=True) +
      control(160, b"\x64\x64") + control(5, null=True) + control(160, b"\x00\xff") +
      b"\x02\x00\x01" + u32(0) + b"\x02\x00\x02" + u32(0) + b"\x02\x00\x03" + u32(0))
write("driver_fuzzer", "tour", ID + set_link(1, 1) + tour([(1, 10, 20), (2, 30, 40), (3, 50, 60)]) +
      control(3, null=True) + control(160, b"\x10\x20") + tour([(9, 1, 1)]) + tour([]) +
      control(16, null=True) + STOP_TOUR + STOP_TOUR)
write("driver_fuzzer", "tour_via_control", ID + set_link(4, 4) +
      control(161, bytes([4, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0])) +
      control(161, null=True) + control(162, null=True) + b"\x03" + u32(1) * 5)
rng = random.Random(1)
write("driver_fuzzer", "long_tour", ID + set_link(1, 1) +
      tour([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(255)]) +
      b"".join(control(rng.randrange(1, 17), null=True) for _ in range(20)))


# ini_fuzzer: flags, [section], key, value (each length-prefixed), then the file.
def ini(file_bytes, key=b"7", value=b"1234", section=None):
    head = (b"\x01" if section is None else b"\x00" + bytes([len(section)]) + section)
    return head + bytes([len(key)]) + key + bytes([len(value)]) + value + file_bytes


def unescape(s):
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            n = s[i + 1]
            if n == "x":
                out.append(int(s[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "t": b"\t"}.get(n, n.encode())
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


# A content of the shared table: its escapes undone, and a tagged one (UTF-8 in the table) in
# UTF-16 of the tag's byte order after its byte-order mark.
def table_content(field):
    for tag, codec, mark in (("<utf-16le>", "utf-16-le", b"\xff\xfe"),
                             ("<utf-16be>", "utf-16-be", b"\xfe\xff")):
        if field.startswith(tag):
            return mark + unescape(field[len(tag):]).decode("utf-8").encode(codec)
    return unescape(field)


with open(os.path.join(HERE, "..", "tests", "data", "ini_cases.txt"), encoding="latin-1") as f:
    rows = [l.rstrip("\n").split("\t", 1) for l in f if l.strip() and not l.startswith("#")]
for n, (_, content) in enumerate(rows):
    if content != "<absent>":
        write("ini_fuzzer", "case_%02d" % n, ini(table_content(content), value=str(n).encode()))

write("ini_fuzzer", "new_key", ini(b"[PelcoD_Brastok]\r\n1=20046\r\n\r\n[Other]\r\n7=1\r\n", b"18446744073709551615", b"65535"))
write("ini_fuzzer", "new_section", ini(b"[Other]\r\na=b\r\n", section=b"PelcoD_Brastok"))
write("ini_fuzzer", "no_newline", ini(b"[PelcoD_Brastok]\r\n7=5"))
write("ini_fuzzer", "nul_bytes", ini(b"[Pelco\x00D]\r\n7=1\x00\r\n[PelcoD_Brastok]\r\n\x007=2\r\n7=3\x00"))
write("ini_fuzzer", "binary", ini(bytes(rng.randrange(256) for _ in range(2048))))
write("ini_fuzzer", "huge_line", ini(b"[PelcoD_Brastok]\r\n" + b"x" * 100000 + b"=1\r\n7=2\r\n"))
write("ini_fuzzer", "many_sections", ini(b"".join(
    b"[S%d]\r\n7=%d\r\n" % (i, i) for i in range(3000)) + b"[PelcoD_Brastok]\r\n7=9\r\n"))
write("ini_fuzzer", "many_keys", ini(b"[PelcoD_Brastok]\r\n" + b"".join(
    b"%d=%d\r\n" % (i, 1000 + i) for i in range(1, 5001)), b"2500", b"7"))
