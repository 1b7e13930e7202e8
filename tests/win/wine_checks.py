"""Checks for scripts/test-windows.sh that are easier in Python than in sh.

  wine_checks.py frame PROBE.ppm XSERVER.ppm [--cursor X Y W H --drawn] [--pixel X Y RRGGBB]
      The probe's capture against the X server's own picture of the root
      window: equal everywhere, except that inside the cursor's box the
      capture may (and with --drawn must) differ.
  wine_checks.py version VERSION.res
      The version block: fixed part and the US-English Unicode strings.
  wine_checks.py agentfiles DIR
      What the agent wrote in its folder after the session: tolvane.json
      (a JSON object with a nine-digit device ID) and the session log (the
      session's events, each line ending in a line feed alone).
  wine_checks.py dacl PROBE-OUTPUT
      The probe's "dacl" lines: protected, and one entry only, full access
      for the user the process runs as; or Wine's reading of that (below).
"""
import json
import re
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


def agentfiles(args):
    folder = args[0]
    failed = []
    config = open(folder + "/tolvane.json", "rb").read()
    if b"\r" in config:
        failed.append("tolvane.json has a carriage return")
    try:
        cfg = json.loads(config)
        if not re.fullmatch(r"[1-9][0-9]{8}", str(cfg.get("device_id"))):
            failed.append("tolvane.json has no nine-digit device_id: %r" % cfg.get("device_id"))
    except ValueError as e:
        failed.append("tolvane.json is not JSON: %s" % e)
    log = open(folder + "/tolvane-sessions.log", "rb").read()
    if b"\r" in log:
        failed.append("the log has a carriage return")
    if not log.endswith(b"\n"):
        failed.append("the log does not end in a line feed")
    lines = log.decode("utf-8").split("\n")[:-1]
    for want in (
        "  Connection request from 'Maria' (127.0.0.1) asking for ",
        "  Session approved for 'Maria' (127.0.0.1) at ",
        "  SESSION STARTED - 'Maria' (127.0.0.1) - access: ",
        "  SESSION ENDED - 'Maria' - Ended by the person at this computer - ",
    ):
        if sum(want in line for line in lines) != 1:
            failed.append("the log does not hold exactly one %r" % want.strip())
    for line in failed:
        print("    " + line)
    for line in lines:
        print("    log| " + line)
    sys.exit(1 if failed else 0)


def dacl(args):
    out = open(args[0], encoding="utf-8").read().split("\n")
    user = next((line[5:] for line in out if line.startswith("user ")), None)
    aces = [line for line in out if line.startswith("ace ")]
    mine = "ace allow %s 0x1f01ff 0x0" % user
    # What Windows keeps: the protected DACL with its one entry.
    windows = "protected 1" in out and aces == [mine]
    # Wine 8 keeps no DACL of its own: it turns the one given at creation
    # into the file's mode bits and reads back SYSTEM and the owner, never
    # protected, plus Everyone when others may read. So here the proof is
    # that Everyone (or anyone else) has no entry.
    wine = "protected 0" in out and sorted(aces) == sorted([mine, "ace allow S-1-5-18 0x1f01ff 0x0"])
    if not user or not (windows or wine):
        print("    " + " | ".join(line for line in out if line))
    elif wine:
        print("    as Wine reads it back: the user and SYSTEM only (Wine keeps no protected flag)")
    sys.exit(0 if user and (windows or wine) else 1)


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
    {"frame": frame, "version": version, "agentfiles": agentfiles, "dacl": dacl}[sys.argv[1]](sys.argv[2:])
