#!/usr/bin/env python3
"""Turn the catalogue's text file of (group, number, text) rows into the C++ source of its constant
tables: group start and count tables, the sorted entry table with its terminating record, and the
text area with every text on a 4-byte boundary.

Usage: gen_catalog.py INPUT OUTPUT

Rows that would break the catalogue format are refused with a message naming the line, and no
output is written.
"""
import os
import re
import sys
import tempfile

GROUP_LIMIT = 1086          # group numbers 0..1085
MAX_NUMBER = 8126
MAX_TEXT_BYTES = 473
TOTAL_ENTRIES = 20289
TOTAL_EMPTY = 37

# The catalogue's groups: number of messages, lowest and highest message number.
GROUPS = {
    172: (484, 1, 612), 180: (369, 1, 999), 181: (383, 1, 945), 184: (124, 1, 148),
    190: (447, 1, 781), 194: (678, 1, 736), 212: (835, 1, 1039), 232: (226, 1, 231),
    252: (33, 1, 36), 257: (82, 1, 86), 258: (137, 1, 199), 269: (101, 1, 206),
    273: (131, 1, 274), 274: (102, 1, 118), 286: (47, 1, 47), 297: (118, 1, 139),
    303: (251, 1, 1333), 305: (361, 1, 630), 325: (982, 1, 3203), 326: (778, 1, 4061),
    332: (31, 1, 33), 337: (788, 1, 1193), 372: (1344, 1, 3005), 405: (880, 1, 889),
    406: (6, 1, 6), 500: (908, 1, 3165), 505: (814, 1, 924), 571: (377, 1, 379),
    581: (211, 1, 211), 620: (179, 1, 179), 624: (204, 1, 8109), 626: (491, 1, 1340),
    627: (448, 1, 480), 718: (162, 1, 8126), 732: (2077, 1, 3045), 745: (201, 1, 314),
    836: (184, 1, 5360), 839: (1213, 1, 1281), 848: (673, 11, 5034), 901: (294, 1, 1004),
    903: (835, 1, 2978), 907: (355, 1, 801), 908: (164, 1, 164), 1051: (259, 4000, 7033),
    1054: (156, 100, 395), 1077: (206, 1, 274), 1084: (89, 1, 89), 1085: (71, 1001, 1098),
}

# Only these groups have entries with an empty text.
GROUPS_WITH_EMPTY = {172, 180, 181, 212, 252, 326, 337, 500, 571, 839}


def number_ranges(ranges):
    out = set()
    for part in ranges.split(","):
        lo, _, hi = part.strip().partition("-")
        out.update(range(int(lo), int(hi or lo) + 1))
    return out


# The procedure's own group: its message numbers, which of them are labels, and how many log
# messages of each kind it has.
PROC_GROUP = 1077
PROC_NUMBERS = number_ranges("1-29, 32-74, 76-94, 96-97, 99-101, 108, 119-139, 142-149, 157-166, "
                             "168-176, 181-195, 197-198, 201-203, 205-206, 210-224, 251-274")
PROC_LABELS = {1, 120, 122, 123, 124, 125, 142, 143, 144, 145, 146, 147, 148, 149, 164, 168, 169, 174,
               195, 201, 202, 203, 253, 254, 255, 256, 272}
PROC_KIND_LIMITS = {"%1z": 99, "%2z": 52, "%3z": 28}

ROW = re.compile(r'(-?\d+)[ \t]+(-?\d+)[ \t]+"((?:[^"\\]|\\.)*)"[ \t]*')
PREFIX = re.compile(r"%(\d)z")


class Refused(Exception):
    pass


def check_group_table():
    # Guards the table above against a slip when it is edited.
    assert len(GROUPS) == 48
    assert sum(c for c, _, _ in GROUPS.values()) == TOTAL_ENTRIES
    for g, (count, lo, hi) in GROUPS.items():
        assert 0 <= g < GROUP_LIMIT and 1 <= lo <= hi <= MAX_NUMBER and count <= hi - lo + 1, g
    assert len(PROC_NUMBERS) == GROUPS[PROC_GROUP][0] and PROC_LABELS <= PROC_NUMBERS
    assert max(PROC_NUMBERS) == GROUPS[PROC_GROUP][2] and min(PROC_NUMBERS) == GROUPS[PROC_GROUP][1]


def unescape(body, where):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            nxt = body[i + 1]
            if nxt not in '"\\':
                raise Refused(f"{where}: unknown escape \\{nxt} in the text")
            out.append(nxt)
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_rows(path):
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise Refused(f"{path}: cannot read: {e.strerror}")
    try:
        content = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        line = raw[: e.start].count(b"\n") + 1
        raise Refused(f"{path}:{line}: not valid UTF-8")
    rows = []
    for lineno, line in enumerate(content.split("\n"), 1):
        line = line.rstrip("\r")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        where = f"{path}:{lineno}"
        m = ROW.fullmatch(line)
        if not m:
            raise Refused(f'{where}: expected: group number "text"')
        rows.append((int(m.group(1)), int(m.group(2)), unescape(m.group(3), where), where))
    return rows


def check_rows(rows):
    seen_groups = {}
    empty = 0
    kinds = {k: 0 for k in PROC_KIND_LIMITS}
    prev = None
    for group, number, text, where in rows:
        if not 0 <= group < GROUP_LIMIT:
            raise Refused(f"{where}: group {group} is outside 0-{GROUP_LIMIT - 1}")
        if group not in GROUPS:
            raise Refused(f"{where}: group {group} is not one of the catalogue's groups")
        if not 1 <= number <= MAX_NUMBER:
            raise Refused(f"{where}: message number {number} is outside 1-{MAX_NUMBER}")
        count, lo, hi = GROUPS[group]
        if not lo <= number <= hi:
            raise Refused(f"{where}: message number {number} is outside group {group}'s numbers {lo}-{hi}")
        if group == PROC_GROUP and number not in PROC_NUMBERS:
            raise Refused(f"{where}: group {group} has no message {number}")
        if prev is not None:
            if (group, number) == prev:
                raise Refused(f"{where}: duplicate entry {group}/{number}")
            if (group, number) < prev:
                raise Refused(f"{where}: entry {group}/{number} is out of order (after {prev[0]}/{prev[1]})")
        prev = (group, number)
        seen_groups[group] = seen_groups.get(group, 0) + 1
        if seen_groups[group] > count:
            raise Refused(f"{where}: group {group} has more than its {count} messages")

        data = text.encode("utf-8")
        if len(data) > MAX_TEXT_BYTES:
            raise Refused(f"{where}: text of {len(data)} bytes is longer than {MAX_TEXT_BYTES}")
        if any(ch < " " or ch == "\x7f" for ch in text):
            raise Refused(f"{where}: text holds a control character")
        if not text:
            if group not in GROUPS_WITH_EMPTY:
                raise Refused(f"{where}: group {group} has no entries with an empty text")
            empty += 1
            if empty > TOTAL_EMPTY:
                raise Refused(f"{where}: more than {TOTAL_EMPTY} entries with an empty text")
        m = PREFIX.match(text)
        if m and m.group(0) not in PROC_KIND_LIMITS:
            raise Refused(f"{where}: unknown kind prefix {m.group(0)}")
        if group == PROC_GROUP:
            prefix = m.group(0) if m else None
            if number in PROC_LABELS and prefix:
                raise Refused(f"{where}: message {group}/{number} is a label and takes no kind prefix")
            if number not in PROC_LABELS and not prefix:
                raise Refused(f"{where}: message {group}/{number} is a log message and needs a kind prefix")
            if prefix:
                kinds[prefix] += 1
                if kinds[prefix] > PROC_KIND_LIMITS[prefix]:
                    raise Refused(f"{where}: group {group} has more than {PROC_KIND_LIMITS[prefix]} "
                                  f"{prefix} messages")


def c_bytes(data):
    # Octal escapes take at most three digits, so a digit that follows cannot join them.
    out = []
    for b in data:
        if 0x20 <= b < 0x7F and b not in (0x22, 0x5C, 0x3F):
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    return "".join(out)


def build(rows):
    starts = [-1] * GROUP_LIMIT
    counts = [0] * GROUP_LIMIT
    offsets = []
    chunks = []
    offset = 0
    for index, (group, number, text, _) in enumerate(rows):
        if counts[group] == 0:
            starts[group] = index
        counts[group] += 1
        data = text.encode("utf-8") + b"\0"
        data += b"\0" * (-len(data) % 4)
        offsets.append(offset)
        chunks.append(data)
        offset += len(data)

    # The layout must satisfy what the lookup relies on, whatever the rows were.
    expected = 0
    for g in range(GROUP_LIMIT):
        if counts[g]:
            assert starts[g] == expected
            expected += counts[g]
    assert expected == len(rows) and all(o % 4 == 0 for o in offsets)
    return starts, counts, offsets, chunks, offset


def render(rows, source_name):
    starts, counts, offsets, chunks, area = build(rows)
    out = []
    w = out.append
    w(f"// Generated by gen_catalog.py from {source_name}. Do not edit.\n")
    w('#include "msgcat/catalog_data.h"\n\n')
    w("namespace zyl::msgcat {\n")
    w("namespace {\n\n")
    w("// Every text starts on a 4-byte boundary; NULs pad to the next one.\n")
    w("alignas(4) constexpr char kTexts[] =\n")
    if chunks:
        for chunk in chunks:
            w(f'    "{c_bytes(chunk)}"\n')
    else:
        w('    ""\n')
    w("    ;\n")
    w(f"static_assert(sizeof(kTexts) == {area + 1});\n\n")
    w("}  // namespace\n\n")
    for name, table in (("kGroupStart", starts), ("kGroupCount", counts)):
        w(f"constexpr int32_t {name}[kCatalogGroupLimit] = {{\n")
        for i in range(0, GROUP_LIMIT, 16):
            w("    " + ", ".join(str(v) for v in table[i:i + 16]) + ",\n")
        w("};\n\n")
    w(f"constexpr size_t kEntryCount = {len(rows)};\n\n")
    w("constexpr CatalogEntry kEntries[kEntryCount + 1] = {\n")
    for (group, number, _, _), off in zip(rows, offsets):
        w(f"    {{{group}, {number}, 0, kTexts + {off}}},\n")
    w("    {0, 0, 0, nullptr},\n")
    w("};\n\n")
    w("constexpr const char* kTextArea = kTexts;\n")
    w(f"constexpr size_t kTextAreaSize = {area};\n\n")
    w("}  // namespace zyl::msgcat\n")
    return "".join(out)


def main(argv):
    if len(argv) != 3:
        print("usage: gen_catalog.py INPUT OUTPUT", file=sys.stderr)
        return 2
    check_group_table()
    src, dst = argv[1], argv[2]
    try:
        rows = read_rows(src)
        check_rows(rows)
    except Refused as e:
        print(f"gen_catalog: {e}", file=sys.stderr)
        return 1
    text = render(rows, os.path.basename(src))
    # Written aside and renamed, so that a failed run never leaves a half-written source behind.
    folder = os.path.dirname(os.path.abspath(dst))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".gen_catalog.")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, dst)
    except BaseException:
        os.unlink(tmp)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
