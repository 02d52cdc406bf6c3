"""Reading the icon files the build makes, for the packaging tests: the
sizes in a Windows .ico and the size of a PNG, from their headers."""

import struct

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class BadFile(Exception):
    pass


def png_size(data):
    """(width, height) of a PNG, from its header chunk."""
    if not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        raise BadFile("not a PNG")
    return struct.unpack(">II", data[16:24])


def ico_sizes(data):
    """The square sizes an .ico holds, each checked against the image it
    points to (a PNG or a bitmap twice as high, its AND mask below it)."""
    if len(data) < 6:
        raise BadFile("shorter than an icon header")
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1 or count == 0:
        raise BadFile(f"not an icon file (type {kind}, {count} images)")
    sizes = []
    for n in range(count):
        entry = data[6 + 16 * n:22 + 16 * n]
        if len(entry) < 16:
            raise BadFile(f"directory entry {n} cut short")
        width, height, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", entry)
        width, height = width or 256, height or 256
        image = data[offset:offset + length]
        if len(image) != length:
            raise BadFile(f"image {n} runs past the end of the file")
        if image.startswith(PNG_SIGNATURE):
            actual = png_size(image)
        else:
            header_size, bmp_width, bmp_height = struct.unpack("<Iii", image[:12])
            if header_size != 40:
                raise BadFile(f"image {n} is neither a PNG nor a bitmap")
            actual = (bmp_width, bmp_height // 2)
        if actual != (width, height) or width != height:
            raise BadFile(f"image {n}: the directory says {width}x{height}, the image is {actual[0]}x{actual[1]}")
        sizes.append(width)
    return sizes
