#!/usr/bin/env python3
"""Reads a window's lists over AT-SPI as a screen reader does.

    read_lists.py <pid> <output.json>

Writes {"lists": {name: {"columns": [...], "rows": [[cell, ...], ...],
"checked": [true/false/null per row]}}, "tree": [line, ...]} for every named
table of the application with that process id. Exit 77: no accessibility
registry to ask (the bridge could not start); 1: the application is not on
the bus.
"""
import json
import sys
import time

try:
    import pyatspi
except ImportError as error:
    print("pyatspi is missing:", error)
    sys.exit(1)


def cell_text(cell):
    if cell is None:
        return ""
    try:
        return cell.queryText().getText(0, -1)
    except NotImplementedError:
        return cell.name or ""


def is_check_box(cell, states):
    """A check box cell: checkable, or toggled by its action."""
    if states.contains(pyatspi.STATE_CHECKABLE):
        return True
    try:
        action = cell.queryAction()
    except NotImplementedError:
        return False
    return any(action.getName(i) == "toggle" for i in range(action.nActions))


def read_table(node):
    table = node.queryTable()
    columns = [table.getColumnDescription(c) or "" for c in range(table.nColumns)]
    rows, checked = [], []
    for r in range(table.nRows):
        texts, state = [], None
        for c in range(table.nColumns):
            cell = table.getAccessibleAt(r, c)
            states = cell.getState() if cell is not None else None
            if states is not None and is_check_box(cell, states):
                state = states.contains(pyatspi.STATE_CHECKED)
                continue
            texts.append(cell_text(cell))
        rows.append(texts)
        checked.append(state)
    return {"columns": columns, "rows": rows, "checked": checked}


def main():
    pid, out = int(sys.argv[1]), sys.argv[2]
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        desktop.childCount
    except Exception as error:  # no registry daemon, no bus
        print("no accessibility registry:", error)
        return 77
    app = None
    deadline = time.time() + 60
    while app is None and time.time() < deadline:
        for candidate in desktop:
            try:
                if candidate is not None and candidate.get_process_id() == pid:
                    app = candidate
            except Exception:
                pass
        if app is None:
            time.sleep(0.2)
    if app is None:
        print("the application is not on the accessibility bus")
        return 1

    lists, tree = {}, []

    def walk(node, depth):
        role, name = node.getRoleName(), node.name or ""
        line = "  " * depth + role + (' "' + name + '"' if name else "")
        if role in ("tree table", "table"):
            found = read_table(node)
            if name:
                lists[name] = found
            tree.append(line + " (%d rows)" % len(found["rows"]))
            for row, state in list(zip(found["rows"], found["checked"]))[:3]:
                box = "" if state is None else ("[x] " if state else "[ ] ")
                tree.append("  " * (depth + 1) + "row: " + box + " | ".join(row))
            return
        tree.append(line)
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1)

    walk(app, 0)
    with open(out, "w", encoding="utf-8") as file:
        json.dump({"lists": lists, "tree": tree}, file, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
