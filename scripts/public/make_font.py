#!/usr/bin/python3
"""Writes one display font of the meeting-view page as a single-font file.

    make_font.py SOURCE FACE OUT

SOURCE is a font file or a font collection (.ttc); FACE is the full name of
the face to take from it (for example "Noto Sans CJK SC"). The tables are
copied unchanged. The face must cover every hanzi of GB 2312 level 1 (the
3,755 common simplified characters); otherwise OUT is removed and the exit
status is 1.
"""
import os
import sys

from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib.sfnt import SFNTReader, SFNTWriter


def common_simplified_hanzi():
    chars = []
    for row in range(0xB0, 0xD8):
        for cell in range(0xA1, 0xFF):
            try:
                chars.append(bytes([row, cell]).decode("gb2312"))
            except UnicodeDecodeError:
                pass  # the unassigned cells at the end of row 0xD7
    return chars


def face_index(source, face):
    """Index of the face in a collection (0 for a single font file)."""
    fonts = TTCollection(source, lazy=True).fonts if source.endswith(".ttc") else [TTFont(source, lazy=True)]
    names = [str(f["name"].getDebugName(4)) for f in fonts]
    if face not in names:
        sys.exit(f"{source}: no face named {face!r} (faces: {', '.join(names)})")
    return names.index(face)


def copy_face(source, index, out):
    with open(source, "rb") as src, open(out, "wb") as dst:
        reader = SFNTReader(src, fontNumber=index)
        writer = SFNTWriter(dst, len(reader.tables), reader.sfntVersion)
        for tag in reader.keys():
            writer[tag] = reader[tag]
        writer.close()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, face, out = sys.argv[1:]
    copy_face(source, face_index(source, face), out)
    cmap = TTFont(out, lazy=True).getBestCmap()
    hanzi = common_simplified_hanzi()
    missing = [c for c in hanzi if ord(c) not in cmap]
    if missing:
        os.remove(out)
        sys.exit(f"{face}: lacks {len(missing)} of {len(hanzi)} common simplified hanzi, e.g. {''.join(missing[:10])}")
    print(f"{out}: {face}, covers all {len(hanzi)} common simplified hanzi")


if __name__ == "__main__":
    main()
