#!/usr/bin/env python3
"""check-list-items.py INCLUDE_DIR LIST_ITEMS_C

TarnAPI.h tells a first program what it needs from the comments alone:
- every call that hands out a result set (a QD3HANDLE* argument) is stepped
  in LIST_ITEMS_C, LIST(call, Record), and the comment of the call (the
  nearest one above its declaration) names that Record;
- every record, enum constant or call that a comment of TarnAPI.h names in
  the QD3/ut3/... style is declared in the public headers.
The compiler checks LIST_ITEMS_C against the declarations (a separate step)."""
import os
import re
import sys

DECL = re.compile(r"QD_EXPORT[^;]*?\b(\w+)\s*\(([^;]*?)\)\s*;", re.S)
COMMENT = re.compile(r"/\*.*?\*/", re.S)


def items(text):
    """The header as a list of ('comment', text) and ('decl', name, args)."""
    out = []
    pos = 0
    pattern = re.compile(r"/\*.*?\*/|QD_EXPORT[^;]*;", re.S)
    for m in pattern.finditer(text, pos):
        chunk = m.group(0)
        if chunk.startswith("/*"):
            out.append(("comment", chunk))
        else:
            d = DECL.match(chunk)
            if d:
                out.append(("decl", d.group(1), d.group(2)))
    return out


def docs(parsed):
    """Name -> (args, nearest comment above it, across declarations)."""
    result = {}
    last = ""
    for it in parsed:
        if it[0] == "comment":
            last = it[1]
        else:
            result[it[1]] = (it[2], last)
    return result


def declared_names(include):
    names = set()
    for root, _, files in os.walk(include):
        for f in files:
            if f.endswith(".h"):
                with open(os.path.join(root, f)) as h:
                    code = COMMENT.sub(" ", h.read())
                names.update(re.findall(r"\b[A-Za-z_]\w*\b", code))
    return names


def main():
    include, listing = sys.argv[1], sys.argv[2]
    with open(os.path.join(include, "TarnAPI.h")) as f:
        header = f.read()
    with open(listing) as f:
        stepped = {}
        for call, record in re.findall(r"\bLIST\((\w+)\(.*?\),\s*(\w+)\);", f.read()):
            stepped.setdefault(call, set()).add(record)
    calls = docs(items(header))
    errors = []
    lists = {n for n, (args, _) in calls.items() if "QD3HANDLE*" in args.replace(" *", "*")}
    for n in sorted(lists - set(stepped)):
        errors.append(f"{n} hands out a result set but is not stepped in {os.path.basename(listing)}")
    for n in sorted(set(stepped) - lists):
        errors.append(f"{os.path.basename(listing)} steps {n}, which hands out no result set")
    for n in sorted(lists & set(stepped)):
        doc = calls[n][1]
        if "item" not in doc:
            errors.append(f"{n}: its comment does not say what its items are")
        for record in sorted(stepped[n]):
            if not re.search(r"\b%s\b" % re.escape(record), doc):
                errors.append(f"{n}: its comment does not name {record}, the record of its items")
    # Names in comments that look like the headers' own must exist.
    known = declared_names(include)
    for comment in COMMENT.findall(header):
        for name in re.findall(r"\b(?:QD3|QD_|qd3_)\w+|\b[a-z]+3_\w+", comment):
            base = name.rstrip("_")
            if base in known:
                continue
            # A family's prefix ("QD3_STATS_TYPE_..." shortened to "_TIME_LE"
            # in a list) or a name pattern ("pt3_", "QD3_TAG_CLASS n").
            if any(k.startswith(base) for k in known):
                continue
            errors.append(f"TarnAPI.h names {name} in a comment, which no public header declares")
    for e in errors:
        print(e)
    if not errors:
        print(f"{len(lists)} result-set calls, each with its record named; every name in the comments is declared")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
