#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the accessibility tree of the running Zelvo as a screen reader reads it over AT-SPI, as
JSON: for every element its role, name, description, states and place on the screen. Run with the
desktop test's DISPLAY and session bus; the system python's pyatspi (python3-pyatspi)."""

import json
import sys

import pyatspi


def element(acc, depth):
    try:
        extents = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        box = [extents.x, extents.y, extents.width, extents.height]
    except NotImplementedError:
        box = None
    node = {"role": acc.getRoleName(), "name": acc.name or "", "description": acc.description or "",
            "states": sorted(pyatspi.stateToString(s) for s in acc.getState().getStates()),
            "box": box, "children": []}
    if depth < 16:
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                node["children"].append(element(child, depth + 1))
    return node


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    apps = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and "zelvo" in (app.name or "").lower():
            apps.append(element(app, 0))
    print(json.dumps(apps))
    return 0


if __name__ == "__main__":
    sys.exit(main())
