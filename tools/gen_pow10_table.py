#!/usr/bin/env python3
"""Write the table of 126-bit powers of ten that platform/shortest_double.cpp rounds with.

usage: gen_pow10_table.py output.inc

For k from K_MIN to K_MAX, g = floor(10^-k 2^-r) + 1 with r = floor(log2(10^-k)) - 125, so that
2^125 < g < 2^126, exactly (integer arithmetic); each entry is {g >> 63, g & (2^63 - 1)}.
"""
import sys

K_MIN = -324
K_MAX = 292


def entry(k):
    # 10^-k as the fraction num / den
    num, den = (10 ** -k, 1) if k <= 0 else (1, 10 ** k)
    # floor(log2(num / den))
    e = num.bit_length() - den.bit_length()
    if (num << max(0, -e)) < (den << max(0, e)):
        e -= 1
    r = e - 125
    g = (num << -r) // den if r <= 0 else num // (den << r)
    g += 1
    assert (1 << 125) < g < (1 << 126), k
    return g >> 63, g & ((1 << 63) - 1)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    lines = [
        "// Written by tools/gen_pow10_table.py: {g >> 63, g & (2^63 - 1)} with g = floor(10^-k 2^-r) + 1,",
        f"// r = floor(log2(10^-k)) - 125, for k = {K_MIN} .. {K_MAX}.",
    ]
    for k in range(K_MIN, K_MAX + 1):
        hi, lo = entry(k)
        lines.append(f"{{0x{hi:016x}, 0x{lo:016x}}},")
    with open(sys.argv[1], "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
