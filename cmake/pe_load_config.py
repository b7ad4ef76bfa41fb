#!/usr/bin/env python3
"""Points a 64-bit Windows program's load-configuration entry at its `_load_config_used` structure.

GNU ld links the structure (cmake/load_config.c) into the image but leaves the load-configuration
entry of the optional header's data directory empty, so the loader would never read it. This sets
the entry to the structure's address and the size its first field gives, and recomputes the image's
checksum. The structure is found through the image's COFF symbol table. An image whose entry
already names the structure is left as it is; anything else is an error that fails the build.

    pe_load_config.py <program.exe>
"""

import struct
import sys

SYMBOL = b"_load_config_used"
LOAD_CONFIG_ENTRY = 10  # the data directory's load-configuration entry


def fail(path, why):
    sys.exit(f"pe_load_config: {path}: {why}")


def checksum(image, at):
    """The PE checksum: 16-bit one's-complement sum of the image's words (its own field as zero),
    plus the file's length."""
    data = bytearray(image)
    data[at:at + 4] = b"\0\0\0\0"
    if len(data) % 2:
        data.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    if image[:2] != b"MZ":
        fail(path, "não é um programa do Windows")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail(path, "sem cabeçalho PE")
    coff = pe + 4
    _, sections, _, symbols_at, symbols, optional_size, _ = struct.unpack_from("<HHIIIHH", image, coff)
    optional = coff + 20
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        fail(path, "não é um programa de 64 bits (PE32+)")
    checksum_at = optional + 64
    entries = struct.unpack_from("<I", image, optional + 108)[0]
    if entries <= LOAD_CONFIG_ENTRY:
        fail(path, "o diretório de dados não tem a entrada da configuração de carga")
    entry_at = optional + 112 + 8 * LOAD_CONFIG_ENTRY

    table = optional + optional_size
    section_list = []
    for i in range(sections):
        name, vsize, rva, raw_size, raw_at = struct.unpack_from("<8sIIII", image, table + 40 * i)
        section_list.append((rva, max(vsize, raw_size), raw_at))

    if symbols_at == 0 or symbols == 0:
        fail(path, "sem tabela de símbolos (o programa foi despido?)")
    strings_at = symbols_at + 18 * symbols
    found = None
    i = 0
    while i < symbols:
        raw = image[symbols_at + 18 * i:symbols_at + 18 * i + 18]
        short, value, section, _, _, aux = struct.unpack("<8sIhHBB", raw)
        if short[:4] == b"\0\0\0\0":
            offset = struct.unpack_from("<I", short, 4)[0]
            end = image.index(b"\0", strings_at + offset)
            name = bytes(image[strings_at + offset:end])
        else:
            name = short.rstrip(b"\0")
        if name == SYMBOL and section > 0:
            found = (section, value)
            break
        i += 1 + aux
    if found is None:
        fail(path, "o símbolo _load_config_used não está no programa")
    section, value = found
    rva_base, _, raw_at = section_list[section - 1]
    rva = rva_base + value
    size = struct.unpack_from("<I", image, raw_at + value)[0]

    current = struct.unpack_from("<II", image, entry_at)
    if current == (rva, size):
        return
    if current != (0, 0):
        fail(path, f"a entrada da configuração de carga já aponta para outro lugar: {current}")
    struct.pack_into("<II", image, entry_at, rva, size)
    struct.pack_into("<I", image, checksum_at, checksum(image, checksum_at))
    with open(path, "r+b") as f:
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
