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


# driver_fuzzer: 8 bytes of camera id, a mode byte (and a stored value for modes 1 and 3), then
# steps (see the harness).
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


def host_speed(word):
    return b"\x06" + struct.pack("<H", word)


def second_object(other):
    return b"\x07" + bytes([other])


def head(mode=0, stored=None, camera=7):
    return struct.pack("<Q", camera) + bytes([mode]) + (b"" if stored is None else u32(stored))


write("driver_fuzzer", "moves", head() + set_link(1, 1) + b"".join(
    control(c, null=True) for c in list(range(1, 9)) + [16, 9, 16]))
write("driver_fuzzer", "presets", head() + set_link(3, 0x1FF) + control(25, b"\x05") +
      control(26, b"\x10") + control(25, null=True) + control(16, null=True))
write("driver_fuzzer", "every_code", head() + set_link(2, 2) + b"".join(
    control(c, bytes(8)) for c in list(range(0, 30)) + [159, 160, 162, 163, 200]) +
      control(-1, null=True) + control(0x7FFFFFFF, null=True))
write("driver_fuzzer", "speed_change", head() + set_link(1, 1) + control(4, null=True) +
      control(160, b"\x64\x64") + control(5, null=True) + control(160, b"\x00\xff") +
      b"\x02\x00\x01" + u32(0) + b"\x02\x00\x02" + u32(0) + b"\x02\x00\x03" + u32(0) +
      second_object(0) + second_object(1))
write("driver_fuzzer", "stored_speed", head(1, 0x10203) + set_link(1, 1) + control(3, null=True) +
      control(160, b"\x0a\x14") + second_object(0) + host_speed(0x6464) + control(1, null=True) +
      second_object(0))
write("driver_fuzzer", "other_camera_stored", head(3, 300, camera=0xFFFFFFFFFFFFFFFF) +
      second_object(1) + control(160, b"\x01\x02") + second_object(0) + second_object(1))
write("driver_fuzzer", "store_fails", head(2 | 4) + control(2, null=True) +
      control(160, b"\x30\x40") + second_object(0) + tour([(1, 2, 3, 0)]))
write("driver_fuzzer", "tour", head() + set_link(1, 1) +
      tour([(1, 10, 20, 0), (2, 30, 40, 0), (3, 50, 60, 0)]) +
      control(3, null=True) + control(160, b"\x10\x20") + tour([(9, 1, 1, 0)]) + tour([]) +
      control(16, null=True) + STOP_TOUR + STOP_TOUR)
write("driver_fuzzer", "tour_via_control", head() + set_link(4, 4) +
      control(161, bytes([4, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0])) +
      control(161, null=True) + control(162, null=True) + b"\x03" + u32(1) * 5)
write("driver_fuzzer", "tour_then_delete", head(4) + set_link(5, 5) + tour([(7, 100, 100, 1)]) +
      set_link(6, 6) + control(1, null=True) + host_speed(0))
rng = random.Random(1)
write("driver_fuzzer", "long_tour", head() + set_link(1, 1) +
      tour([(rng.randrange(256), rng.randrange(256), rng.randrange(256), 0) for _ in range(255)]) +
      b"".join(control(rng.randrange(1, 17), null=True) for _ in range(20)))


# ini_fuzzer and ini_file_fuzzer: flags, section, key, value (each length-prefixed), a selector
# byte, then the file.
def ini(file_bytes, key=b"7", value=b"1234", section=None, flags=0, selector=0):
    flags |= 1 if section is None else 0
    section = section or b""
    return (bytes([flags, len(section)]) + section + bytes([len(key)]) + key +
            bytes([len(value)]) + value + bytes([selector]) + file_bytes)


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


def large(name, data):
    d = os.path.join(HERE, "large_inputs", "ini")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


WRITE = 0xE0  # the file harness: read, write, read


def in_write_share(data):
    """The file harness's inWriteShare: FNV-1a of the whole input, top three bits clear."""
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h >> 29 == 0


def file_seed(file_bytes, value=b"1234", flags=0, **kw):
    """A file harness seed; one that asks for a write gets digits added to its value until the
    harness writes for it."""
    seed = ini(file_bytes, value=value, flags=flags, **kw)
    extra = 0
    while flags >> 5 >= 6 and not in_write_share(seed):
        extra += 1
        seed = ini(file_bytes, value=value + str(extra).encode(), flags=flags, **kw)
    return seed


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
        # The file harness writes on every other case.
        write("ini_file_fuzzer", "case_%02d" % n,
              file_seed(table_content(content), value=str(n).encode(),
                        flags=WRITE if n % 2 == 0 else 0))

PLACES = {"no_file": 1 << 3, "directory_as_file": 2 << 3, "file_as_directory": 3 << 3}
for harness, w, make in (("ini_fuzzer", 0, ini), ("ini_file_fuzzer", WRITE, file_seed)):
    write(harness, "new_key", make(b"[PelcoD_Brastok]\r\n1=20046\r\n\r\n[Other]\r\n7=1\r\n",
                                   key=b"18446744073709551615", value=b"65535", flags=w))
    write(harness, "new_section", make(b"[Other]\r\na=b\r\n", section=b"PelcoD_Brastok", flags=w))
    write(harness, "no_newline", make(b"[PelcoD_Brastok]\r\n7=5", flags=w))
    write(harness, "nul_bytes", make(b"[Pelco\x00D]\r\n7=1\x00\r\n[PelcoD_Brastok]\r\n\x007=2\r\n7=3\x00",
                                     flags=w))
    write(harness, "text_section_and_key", make(b"[A]\r\nx=1\r\n[B]\r\ny=0x10\r\nz='5'\r\n",
                                                flags=2 | 4 | w, selector=1))
    write(harness, "byte_order_mark", make(b"\xef\xbb\xbf[PelcoD_Brastok]\r\n7=0b101\r\n", flags=w))
    write(harness, "utf16", make("[PelcoD_Brastok]\r\n7=5\r\n".encode("utf-16"), flags=w))
    write(harness, "binary", ini(bytes(rng.randrange(256) for _ in range(2048))))
for name, place in PLACES.items():
    write("ini_file_fuzzer", name, file_seed(b"[PelcoD_Brastok]\r\n7=5\r\n", flags=place | WRITE))
write("ini_file_fuzzer", "changed_in_place", file_seed(b"[PelcoD_Brastok]\r\n7=15\r\n", value=b"27",
                                                       flags=0x80))
write("ini_file_fuzzer", "write_unread", file_seed(b"[PelcoD_Brastok]\r\n7=15\r\n", value=b"27",
                                                   flags=0xC0))

large("huge_line", ini(b"[PelcoD_Brastok]\r\n" + b"x" * 100000 + b"=1\r\n7=2\r\n"))
large("many_sections", ini(b"".join(
    b"[S%d]\r\n7=%d\r\n" % (i, i) for i in range(3000)) + b"[PelcoD_Brastok]\r\n7=9\r\n"))
large("many_keys", ini(b"[PelcoD_Brastok]\r\n" + b"".join(
    b"%d=%d\r\n" % (i, 1000 + i) for i in range(1, 5001)), b"2500", b"7"))
