#!/usr/bin/python3
"""Bit-exact reference for the non-integer branch of num_pow: Java's StrictMath.pow, which is
specified to return exactly fdlibm's result.

Writes pow_fdlibm.txt: the bit patterns (hex) of a, b and StrictMath.pow(a, b) for a > 0 (with
subnormal and infinite bases) and b not an integer, |b| < 2^31, including results near overflow,
near underflow and subnormal results. Needs a JDK 11 or later (Debian: default-jdk-headless) for
the single-file launcher. Run from this folder: ./gen_pow_fdlibm.py
"""
import math
import os
import random
import struct
import subprocess
import tempfile

JAVA = r'''
import java.io.*;
public class PowRef {
  public static void main(String[] args) throws IOException {
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
    String line;
    while ((line = in.readLine()) != null) {
      String[] f = line.trim().split(" ");
      double a = Double.longBitsToDouble(Long.parseUnsignedLong(f[0], 16));
      double b = Double.longBitsToDouble(Long.parseUnsignedLong(f[1], 16));
      long r = Double.doubleToRawLongBits(StrictMath.pow(a, b));
      System.out.println(f[0] + " " + f[1] + " " + String.format("%016x", r));
    }
  }
}
'''


def bits(x):
    return '%016x' % struct.unpack('<Q', struct.pack('<d', x))[0]


def non_integer(b):
    return b if b != math.trunc(b) else b + 0.5


def main():
    rng = random.Random(1729)
    cases = []
    for _ in range(1500):  # general magnitudes
        a = math.exp(rng.uniform(-700, 700))
        b = non_integer(rng.choice([-1, 1]) * 10 ** rng.uniform(-4, 0.5))
        cases.append((a, b))
    for _ in range(1500):  # moderate bases and exponents
        a = rng.uniform(0, 20)
        b = non_integer(rng.uniform(-40, 40))
        cases.append((a, b))
    for _ in range(300):  # bases near 1 with large exponents
        a = 1 + rng.uniform(-1e-6, 1e-6)
        b = non_integer(rng.choice([-1, 1]) * rng.uniform(1e3, 2.1e9))
        cases.append((a, b))
    for _ in range(300):  # results near the overflow threshold (both sides)
        b = non_integer(rng.choice([-1, 1]) * 10 ** rng.uniform(0, 2))
        a = math.exp(709.782712893384 / b) * (1 + rng.uniform(-4e-16, 4e-16) * abs(b))
        cases.append((a, b))
    for _ in range(300):  # results near the underflow threshold, many subnormal
        b = non_integer(rng.choice([-1, 1]) * 10 ** rng.uniform(0.31, 2))
        a = math.exp(rng.uniform(-1080, -700) / b)
        cases.append((a, b))
    for _ in range(100):  # subnormal bases
        a = rng.uniform(0, 2.2e-308)
        b = non_integer(rng.uniform(-0.9, 0.9))
        cases.append((a, b))
    cases += [(2.0, 0.5), (1e-300, 0.5), (1.0, 0.25), (1.0, -1e9 + 0.5), (math.inf, 0.5),
              (math.inf, -0.5), (10.0, 308.5), (10.0, -323.5), (10.0, -324.5), (2.0, 1023.9),
              (2.0, 1024.1), (2.0, -1074.5), (2.0, -1075.5), (0.5, 1074.5), (3.7, 2.2), (2.0, 1.5)]
    cases = [(a, b) for a, b in cases if 0 < a and b != math.trunc(b) and abs(b) < 2 ** 31]
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, 'PowRef.java')
        with open(source, 'w') as out:
            out.write(JAVA)
        feed = ''.join(f'{bits(a)} {bits(b)}\n' for a, b in cases)
        result = subprocess.run(['java', source], input=feed, capture_output=True, text=True,
                                check=True)
        version = subprocess.run(['java', '-version'], capture_output=True, text=True).stderr
    with open('pow_fdlibm.txt', 'w') as out:
        out.write('# a b StrictMath.pow(a, b) as IEEE bit patterns, from '
                  'tests/numerics/data/gen_pow_fdlibm.py\n')
        out.write('# java: ' + version.splitlines()[0] + '\n')
        out.write(result.stdout)


if __name__ == '__main__':
    main()
