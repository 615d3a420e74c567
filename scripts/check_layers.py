#!/usr/bin/env python3
"""Checks every #include of the source tree against the table of allowed arrows (layers.txt).

Usage: check_layers.py [SOURCE_ROOT]   (default: the folder above this script's)

A file may include what its own folder holds, and what its folder's row names: a folder (every header in
it), "platform/*" (any platform folder), one header, or "*" (anything). An include is resolved as the
compiler resolves it: beside the including file first ("../ui/dialog.h" from platform/base/ is a
platform/ui header), else from the top of the tree. System headers (<...>) are free, except Qt's (<Q...>),
which only the folders of the row "qt" may include. Every folder that holds C++ sources needs a row, and an
"allow" exception that no include uses any more is an error too, so that it goes with its reason.

Prints each problem as FILE:LINE: ... and exits 1 when there is one; 0 when every include keeps to the
table. Standard library only.
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r'Q[A-Za-z]')


class Table:
    def __init__(self):
        self.rows = {}  # folder -> allowed entries
        self.qt = []  # folders that may include Qt
        self.exceptions = {}  # file -> {header: used}


def read_table(path):
    """Reads layers.txt; exits with FILE:LINE on a line that is not a row."""
    table = Table()
    with open(path, encoding='utf-8') as lines:
        for number, line in enumerate(lines, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            if ':' not in line:
                sys.exit('%s:%d: a row is "FOLDER...: ALLOWED...", "qt: FOLDER..." or "allow FILE: HEADER..."'
                         % (path, number))
            left, right = (part.split() for part in line.split(':', 1))
            if not left:
                sys.exit('%s:%d: a row names its folder before the colon' % (path, number))
            if left[0] == 'allow':
                if len(left) != 2 or not right:
                    sys.exit('%s:%d: an exception is "allow FILE: HEADER..."' % (path, number))
                table.exceptions.setdefault(left[1], {}).update({header: False for header in right})
            elif left == ['qt']:
                table.qt.extend(right)
            else:
                for folder in left:
                    table.rows[folder] = right
    return table


def folder_of(relative, rows):
    """The table's folder that a source file belongs to: the longest row name that holds it."""
    parts = relative.split('/')
    for depth in range(len(parts) - 1, 0, -1):
        candidate = '/'.join(parts[:depth])
        if candidate in rows:
            return candidate
    return None


def within(path, folder):
    return path == folder or path.startswith(folder + '/')


def allowed(target, own, entries):
    if within(target, own):
        return True
    for entry in entries:
        if entry == '*':
            return True
        if entry.endswith('/*'):
            if target.startswith(entry[:-1]):
                return True
        elif entry.endswith('.h'):
            if target == entry:
                return True
        elif within(target, entry):
            return True
    return False


def resolve(root, relative_dir, spelled):
    """The included file's path from the top, as a compiler finds a quoted include: beside the including
    file when it is there, else from the top of the tree (every include root holds top-level folders)."""
    beside = os.path.normpath(os.path.join(relative_dir, spelled))
    if not beside.startswith('..') and os.path.isfile(os.path.join(root, beside)):
        return beside
    return os.path.normpath(spelled)


def source_files(root):
    """The C++ sources of the tree, as paths from the top; build trees, hidden folders and .git left out."""
    for directory, subdirectories, files in os.walk(root):
        relative_dir = os.path.relpath(directory, root)
        subdirectories[:] = sorted(
            d for d in subdirectories
            if not d.startswith('.') and not (relative_dir == '.' and d.startswith('build'))
            and not os.path.exists(os.path.join(directory, d, 'CMakeCache.txt')))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(relative_dir, name))


def check(root, table):
    problems = []
    for folder in sorted(set(table.rows) | set(table.qt)):
        if not os.path.isdir(os.path.join(root, folder)):
            problems.append('layers.txt: the row of %s names a folder that does not exist' % folder)
    for relative in source_files(root):
        own = folder_of(relative, table.rows)
        if own is None:
            problems.append('%s: its folder has no row in layers.txt' % relative)
            continue
        exceptions = table.exceptions.get(relative, {})
        relative_dir = os.path.dirname(relative)
        with open(os.path.join(root, relative), encoding='utf-8', errors='replace') as lines:
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, spelled = match.groups()
                if kind == '<':
                    if QT_HEADER.match(spelled) and not any(within(own, folder) for folder in table.qt):
                        problems.append('%s:%d: <%s>: only %s include Qt (layers.txt, row "qt")'
                                        % (relative, number, spelled, ', '.join(table.qt)))
                    continue
                target = resolve(root, relative_dir, spelled)
                if target.startswith('..'):
                    problems.append('%s:%d: "%s" leaves the source tree' % (relative, number, spelled))
                elif target in exceptions:
                    exceptions[target] = True
                elif not allowed(target, own, table.rows[own]):
                    problems.append('%s:%d: "%s": %s may not include %s (layers.txt, row "%s")'
                                    % (relative, number, spelled, own, target, own))
    for relative, headers in sorted(table.exceptions.items()):
        for header, used in sorted(headers.items()):
            if not used:
                problems.append('layers.txt: "allow %s: %s" is no longer needed (no such include): remove it'
                                % (relative, header))
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..'))
    problems = check(root, read_table(os.path.join(root, 'layers.txt')))
    for problem in problems:
        print(problem)
    sys.stdout.flush()
    if problems:
        print('layers: %d problem%s; layers.txt says which folder may include which'
              % (len(problems), '' if len(problems) == 1 else 's'), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
