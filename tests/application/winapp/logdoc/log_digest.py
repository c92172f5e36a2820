#!/usr/bin/env python3
"""Recomputes the digest of a saved log from the file layout alone and compares it with the
stored one: SHA-1 over head[36:B], the first 256 data bytes (0xFF after the data's end) and the
program's 16-byte integrity constant. Prints the digest; exit status 1 on a mismatch."""
import hashlib
import struct
import sys

CONSTANT = bytes.fromhex("5A3C91E407B26D48C12F839E5417DA60")


def digest_of(data):
    """The digest the log's bytes should hold at offset 16, or None when its lengths do not fit."""
    (a,) = struct.unpack_from("<Q", data, 40)
    (b,) = struct.unpack_from("<I", data, 48)
    if len(data) != a + b:
        return None
    first = data[b:b + 256]
    first += b"\xff" * (256 - len(first))
    return hashlib.sha1(data[36:b] + first + CONSTANT).digest()


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    digest = digest_of(data)
    if digest is None:
        print("size mismatch")
        return 1
    print(digest.hex())
    return 0 if digest == data[16:36] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
