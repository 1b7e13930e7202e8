"""Checks for scripts/test-windows.sh that are easier in Python than in sh.

  wine_checks.py frame PROBE.ppm XSERVER.ppm [--cursor X Y W H --drawn] [--pixel X Y RRGGBB]
      The probe's capture against the X server's own picture of the root
      window: equal everywhere, except that inside the cursor's box the
      capture may (and with --drawn must) differ.
  wine_checks.py version VERSION.res
      The version block: fixed part and the US-English Unicode strings.
"""
import struct
import sys


def read_ppm(path):
    data = open(path, "rb").read()
    fields, i = [], 0
    while len(fields) < 4:
        while data[i : i + 1].isspace():
            i += 1
        if data[i : i + 1] == b"#":
            while data[i : i + 1] != b"\n":
                i += 1
            continue
        j = i
        while not data[j : j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[i + 1 : i + 1 + w * h * 3]


def frame(args):
    probe, xserver = read_ppm(args[0]), read_ppm(args[1])
    cursor, drawn, pixel = None, False, None
    rest = args[2:]
    while rest:
        if rest[0] == "--cursor":
            cursor = tuple(int(v) for v in rest[1:5])
            rest = rest[5:]
        elif rest[0] == "--drawn":
            drawn, rest = True, rest[1:]
        elif rest[0] == "--pixel":
            pixel = (int(rest[1]), int(rest[2]), bytes.fromhex(rest[3]))
            rest = rest[4:]
        else:
            sys.exit("unknown option " + rest[0])
    if probe[:2] != xserver[:2]:
        sys.exit(f"sizes differ: probe {probe[:2]}, X server {xserver[:2]}")
    w, h = probe[:2]
    a, b = probe[2], xserver[2]
    inside = outside = 0
    for k in range(0, w * h * 3, 3):
        if a[k : k + 3] == b[k : k + 3]:
            continue
        x, y = (k // 3) % w, (k // 3) // w
        if cursor and cursor[0] <= x < cursor[0] + cursor[2] and cursor[1] <= y < cursor[1] + cursor[3]:
            inside += 1
        else:
            outside += 1
    print(f"{w}x{h}: {outside} pixels differ outside the cursor box, {inside} inside")
    if outside:
        sys.exit("the capture differs from the X server's picture")
    if drawn and not inside:
        sys.exit("no cursor drawn where the pointer is")
    if pixel:
        x, y, want = pixel
        got = a[(y * w + x) * 3 : (y * w + x) * 3 + 3]
        if got != want:
            sys.exit(f"pixel {x},{y} is {got.hex()}, want {want.hex()}")


def version(args):
    data = open(args[0], "rb").read()
    sig = data.find(struct.pack("<I", 0xFEEF04BD))
    if sig < 0:
        sys.exit("no fixed version part")
    (_, _, file_ms, file_ls, prod_ms, prod_ls, _, _, _, file_type) = struct.unpack_from("<10I", data, sig)
    if (file_ms, file_ls, prod_ms, prod_ls) != (0x10000, 0, 0x10000, 0):
        sys.exit("fixed versions are not 1.0.0.0")
    if file_type != 1:
        sys.exit("fixed part does not mark an application")
    text = data.decode("utf-16-le", errors="replace")
    want = {
        "040904B0": None,
        "ProductName": "Tolvane",
        "OriginalFilename": "Tolvane.exe",
        "FileVersion": "1.0.0.0",
        "ProductVersion": "1.0.0.0",
        "FileDescription": "",
    }
    for key, value in want.items():
        at = text.find(key + "\0")
        if at < 0:
            sys.exit(f"version block lacks {key}")
        if value:
            after = text[at + len(key) :].lstrip("\0")
            if not after.startswith(value + "\0"):
                sys.exit(f"{key} is not {value!r}")
    if struct.pack("<HH", 0x0409, 1200) not in data:
        sys.exit("no translation 0x0409 / 1200")
    print("version block: 1.0.0.0, application, Tolvane / Tolvane.exe, 0x0409 code page 1200")


if __name__ == "__main__":
    {"frame": frame, "version": version}[sys.argv[1]](sys.argv[2:])
