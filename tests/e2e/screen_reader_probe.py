#!/usr/bin/python3
"""Reads an application the way a screen reader does, over AT-SPI.

usage: screen_reader_probe.py PID tree
       screen_reader_probe.py PID press NAME

tree prints the application's showing objects, one per line, indented by
depth: "role | name | states". press invokes the action of the showing push
button called NAME, as a screen reader's "activate" does. Exit status 0 on
success, 1 when the application or the button is not (yet) there.
"""
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that left meanwhile
            continue
    return None


def walk(node, depth=0):
    yield node, depth
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def describe(node):
    states = node.getState()
    names = [pyatspi.stateToString(state) for state in states.getStates()
             if state in (pyatspi.STATE_FOCUSABLE, pyatspi.STATE_FOCUSED, pyatspi.STATE_SHOWING)]
    return "%s | %s | %s" % (node.getRoleName(), node.name, ",".join(sorted(names)))


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    app = application(int(argv[1]))
    if app is None:
        print("no accessible application with process id %s" % argv[1], file=sys.stderr)
        return 1
    if argv[2] == "tree":
        for node, depth in walk(app):
            if depth == 0 or showing(node):
                print("  " * depth + describe(node))
        return 0
    if argv[2] == "press" and len(argv) == 4:
        for node, _ in walk(app):
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == argv[3] and showing(node):
                action = node.queryAction()
                for index in range(action.nActions):
                    if action.getName(index).lower() == "press":
                        action.doAction(index)
                        print("pressed")
                        return 0
                print("the button has no press action", file=sys.stderr)
                return 1
        print("no showing push button named %r" % argv[3], file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
