#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Fails when a file under app/ includes a header from a floor above its own, or from a sibling
on the same floor. The floors, lowest first:

    common -> matching | embedding -> detection | airpods | shortcut -> spotting -> model -> ui | cli -> main.cpp

spotting (the Korean phrase spotter) is the recogniser detection's interface is written for, built on
the embedding, so it stands on detection and below the model that chooses it.

Project includes name their folder first ("model/app_model.h"); an include without a folder is
the file's own folder.
"""

import pathlib
import re
import sys

FLOORS = {
    "common": 0,
    "matching": 1,
    "embedding": 1,
    "detection": 2,
    "airpods": 2,
    "shortcut": 2,
    "spotting": 3,
    "model": 4,
    "ui": 5,
    "cli": 5,
    "main.cpp": 6,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    app = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "app")
    bad = []
    for path in sorted(app.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        own = path.relative_to(app).parts[0]
        if own not in FLOORS:
            bad.append(f"{path}: folder '{own}' has no floor; add it to {sys.argv[0]}")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            folder = target.split("/")[0] if "/" in target else own
            if folder == own:
                continue
            if folder not in FLOORS:
                bad.append(f"{path}: includes \"{target}\" from outside app/'s floors")
            elif FLOORS[folder] >= FLOORS[own]:
                where = "a sibling on the same floor" if FLOORS[folder] == FLOORS[own] else "a higher floor"
                bad.append(f"{path}: includes \"{target}\" from {where} ({folder} over {own})")
    for line in bad:
        print(line, file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
