"""The hosts file as the program writes it: the marker lines of its block, the bytes of a
file made of lines, and the file split back into the lines before, inside and after the
block. Also the program's output after its banner."""

START = "# zoHostwarden <<-> START CONFIG"
END = "# zoHostwarden <->> END CONFIG"
# Recognition texts: a line holding one of these is a marker line, whatever else it holds.
START_TEXT = "Hostwarden <<-> START CONFIG"
END_TEXT = "Hostwarden <->> END CONFIG"


def text(lines, eol="\n"):
    return "".join(line + eol for line in lines).encode()


def hosts_bytes(prefix, block, postfix):
    """A file with the block between the marker lines, and no marker lines for no block."""
    return text(prefix + ([START] + block + [END] if block else []) + postfix)


def split_hosts(data):
    """Splits hosts-file bytes into (prefix, block, postfix) as the program reads them, or
    raises ValueError when the block is corrupt."""
    lines = data.decode("utf-8").split("\n")
    if lines[-1] == "":
        lines.pop()
    lines = [line.rstrip("\r") for line in lines]
    starts = [i for i, line in enumerate(lines) if START_TEXT in line]
    ends = [i for i, line in enumerate(lines) if END_TEXT in line]
    if not starts and not ends:
        return lines, [], []
    if len(starts) != 1 or len(ends) != 1 or ends[0] <= starts[0]:
        raise ValueError("corrupt managed block: starts %s, ends %s" % (starts, ends))
    s, e = starts[0], ends[0]
    return lines[:s], lines[s + 1:e], lines[e + 1:]


def after_banner(out):
    """The output after the three banner lines, or None when the banner is missing."""
    lines = out.split(b"\n", 3)
    if len(lines) < 4 or not lines[0].startswith(b"zoHostwarden ") or lines[2] != b"":
        return None
    return lines[3]
