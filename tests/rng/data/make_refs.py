#!/usr/bin/env python3
"""Writes the generator reference files in this folder.

Each generator below is transcribed from its published reference code, independently of the C++
library:
  - MT19937: Matsumoto & Nishimura, mt19937ar.c (2002), init_genrand and init_by_array; the 1998
    seeding (w[k] = 69069 w[k-1]) of the 1998 code mt19937int.c / GSL's mt19937_1998.
  - MT19937-64: Nishimura & Matsumoto, mt19937-64.c (2004), init_genrand64.
  - xorshift64*, xorshift128+ (shifts 23/17/26), xorshift1024*, xorshift4096*: Vigna, "An
    experimental exploration of Marsaglia's xorshift generators, scrambled" and "Further scramblings
    of Marsaglia's xorshift generators", with the multipliers and shifts those papers publish.
  - xorgens xor4096i, 64-bit: R. P. Brent, xorgens version 3.05 (2008).
  - PCG RXS-M-XS 64/64 and 32/32: O'Neill, pcg-cpp (output after the state step, as the library draws).
The script checks itself against the published known answers before writing anything.

Run: python3 make_refs.py   (from this folder)
"""

M32 = (1 << 32) - 1
M64 = (1 << 64) - 1


class MT19937:
    def __init__(self, words):
        self.mt = list(words)
        self.i = 624

    @classmethod
    def genrand(cls, s):
        mt = [s & M32]
        for k in range(1, 624):
            mt.append((1812433253 * (mt[-1] ^ (mt[-1] >> 30)) + k) & M32)
        return cls(mt)

    @classmethod
    def seed1998(cls, s):
        mt = [s & M32]
        for k in range(1, 624):
            mt.append((69069 * mt[-1]) & M32)
        return cls(mt)

    @classmethod
    def by_array(cls, key):
        g = cls.genrand(19650218)
        mt = g.mt
        i, j = 1, 0
        for _ in range(max(624, len(key))):
            mt[i] = ((mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525)) + key[j] + j) & M32
            i += 1
            j += 1
            if i >= 624:
                mt[0] = mt[623]
                i = 1
            if j >= len(key):
                j = 0
        for _ in range(623):
            mt[i] = ((mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941)) - i) & M32
            i += 1
            if i >= 624:
                mt[0] = mt[623]
                i = 1
        mt[0] = 0x80000000
        return g

    def next(self):
        mt = self.mt
        if self.i >= 624:
            for k in range(624):
                y = (mt[k] & 0x80000000) | (mt[(k + 1) % 624] & 0x7FFFFFFF)
                mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.i = 0
        y = mt[self.i]
        self.i += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y


class MT19937_64:
    def __init__(self, s):
        mt = [s & M64]
        for k in range(1, 312):
            mt.append((6364136223846793005 * (mt[-1] ^ (mt[-1] >> 62)) + k) & M64)
        self.mt = mt
        self.i = 312

    def next(self):
        mt = self.mt
        if self.i >= 312:
            for k in range(312):
                x = (mt[k] & 0xFFFFFFFF80000000) | (mt[(k + 1) % 312] & 0x7FFFFFFF)
                mt[k] = mt[(k + 156) % 312] ^ (x >> 1) ^ (0xB5026F5AA96619E9 if x & 1 else 0)
            self.i = 0
        x = mt[self.i]
        self.i += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000
        x ^= (x << 37) & 0xFFF7EEE000000000
        x ^= x >> 43
        return x


def xorshift64star(s, n):
    out = []
    for _ in range(n):
        s ^= s >> 12
        s ^= (s << 25) & M64
        s ^= s >> 27
        out.append((s * 2685821657736338717) & M64)
    return out


def xorshift128plus(s0, s1, n):
    out = []
    for _ in range(n):
        x, y = s0, s1
        s0 = y
        x ^= (x << 23) & M64
        s1 = x ^ y ^ (x >> 17) ^ (y >> 26)
        out.append((s1 + y) & M64)
    return out


def xorshift_star(s, n, a, b, c, mult):
    s = list(s)
    size = len(s)
    p = 0
    out = []
    for _ in range(n):
        s0 = s[p]
        p = (p + 1) % size
        s1 = s[p]
        s1 ^= (s1 << a) & M64
        s[p] = s1 ^ s0 ^ (s1 >> b) ^ (s0 >> c)
        out.append((s[p] * mult) & M64)
    return out


def xor4096i(seed, n):
    r, s, a, b, c, d, ws, weyl = 64, 53, 33, 26, 27, 29, 27, 0x61C8864680B583EB
    v = seed & M64
    for _ in range(64):
        v ^= (v << 10) & M64
        v ^= v >> 15
        v ^= (v << 4) & M64
        v ^= v >> 13
    w = v
    x = [0] * r
    for k in range(r):
        v ^= (v << 10) & M64
        v ^= v >> 15
        v ^= (v << 4) & M64
        v ^= v >> 13
        w = (w + weyl) & M64
        x[k] = (v + w) & M64
    i = r - 1
    for _ in range(4 * r):
        i = (i + 1) & (r - 1)
        t = x[i]
        t ^= (t << a) & M64
        t ^= t >> b
        v = x[(i + (r - s)) & (r - 1)]
        v ^= (v << c) & M64
        v ^= v >> d
        x[i] = t ^ v
    out = []
    for _ in range(n):
        i = (i + 1) & (r - 1)
        t = x[i]
        t ^= (t << a) & M64
        t ^= t >> b
        v = x[(i + (r - s)) & (r - 1)]
        v ^= (v << c) & M64
        v ^= v >> d
        v ^= t
        x[i] = v
        w = (w + weyl) & M64
        out.append((v + (w ^ (w >> ws))) & M64)
    return out


def pcg64_rxs_m_xs(state, inc, n):
    out = []
    for _ in range(n):
        state = (state * 6364136223846793005 + inc) & M64
        t = state ^ (state >> ((state >> 59) + 5))
        t = (t * 12605985483714917081) & M64
        out.append(t ^ (t >> 43))
    return out


def pcg32_rxs_m_xs(state, inc, n):
    out = []
    for _ in range(n):
        state = (state * 747796405 + inc) & M32
        t = state ^ (state >> ((state >> 28) + 4))
        t = (t * 277803737) & M32
        out.append(t ^ (t >> 22))
    return out


def splitmix64(x, n):
    out = []
    for _ in range(n):
        x = (x + 0x9E3779B97F4A7C15) & M64
        z = x
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        out.append(z ^ (z >> 31))
    return out


def write(name, header, values, fmt="{:d}"):
    with open(name, "w") as f:
        for line in header:
            f.write("# " + line + "\n")
        for v in values:
            f.write(fmt.format(v) + "\n")


def self_check():
    g = MT19937.genrand(5489)
    seq = [g.next() for _ in range(10000)]
    assert seq[0] == 3499211612 and seq[9999] == 4123659995
    g = MT19937.by_array([0x123, 0x234, 0x345, 0x456])
    assert [g.next() for _ in range(4)] == [1067595299, 955945823, 477289528, 4107218783]
    g = MT19937_64(5489)
    seq = [g.next() for _ in range(10000)]
    assert seq[9999] == 9981545732273789042


def main():
    self_check()
    n = 1000
    for seed in (5489, 8192):
        g = MT19937.genrand(seed)
        write(f"mt19937_genrand_{seed}.txt", [f"MT19937 outputs after init_genrand({seed}) (mt19937ar.c)"],
              [g.next() for _ in range(n)])
    for seed in (4357, 8193):
        g = MT19937.seed1998(seed)
        write(f"mt19937_1998_{seed}.txt", [f"MT19937 outputs after the 1998 seeding with {seed}"],
              [g.next() for _ in range(n)])
    g = MT19937.by_array([0x123, 0x234, 0x345, 0x456])
    state = list(g.mt)
    outs = [g.next() for _ in range(n)]
    write("mt19937_by_array_state.txt", ["state words after init_by_array({0x123,0x234,0x345,0x456})"], state)
    write("mt19937_by_array.txt", ["outputs from that state; the first four are mt19937ar.out's"], outs)
    g = MT19937_64(5489)
    write("mt19937_64_genrand_5489.txt", ["MT19937-64 outputs after init_genrand64(5489) (mt19937-64.c)"],
          [g.next() for _ in range(n)])

    words = splitmix64(2024, 64)
    write("xorshift_state.txt", ["64 state words (splitmix64 from 2024) loaded whole through seed_bytes"], words)
    write("xorshift64star.txt", ["xorshift64* from word 0"], xorshift64star(words[0], 200))
    write("xorshift128plus.txt", ["xorshift128+ (23,17,26) from words 0, 1"], xorshift128plus(words[0], words[1], 200))
    write("xorshift1024star.txt", ["xorshift1024* from words 0-15, p = 0"],
          xorshift_star(words[:16], 200, 31, 11, 30, 1181783497276652981))
    write("xorshift4096star.txt", ["xorshift4096* from words 0-63, p = 0"],
          xorshift_star(words[:64], 200, 25, 3, 49, 8372773778140471301))
    for seed in (1, 12345, 0xDEADBEEFCAFEF00D):
        write(f"xorgens_{seed}.txt", [f"xor4096i 64-bit outputs for seed {seed} (xorgens 3.05)"], xor4096i(seed, 200))
    write("pcg64_rxs_m_xs.txt", ["state 0x0123456789ABCDEF, increment 2*12345+1; output after each step"],
          pcg64_rxs_m_xs(0x0123456789ABCDEF, 2 * 12345 + 1, 200))
    write("pcg32_rxs_m_xs.txt", ["state 0x89ABCDEF, increment 2*777+1; output after each step"],
          pcg32_rxs_m_xs(0x89ABCDEF, 2 * 777 + 1, 200))


if __name__ == "__main__":
    main()
