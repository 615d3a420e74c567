"""scripts/check_layers.py on small planted trees: the repository's own table (layers.txt) without its
temporary exceptions, and a few source files, each planting one include. Each case says whether the
checker must let the include pass or name it.

Usage: check_layers_test.py CHECKER LAYERS_TXT
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None
TABLE = None

# (the planted file, the line it holds, the problem's words or None when the include is allowed)
CASES = [
    # Sideways and up: the issue's own example, and the simulator, which stays independent.
    ('addp/planted.cpp', '#include "usbdlg/usb_config_dialog.h"', 'addp may not include usbdlg/usb_config_dialog.h'),
    ('addp/planted.cpp', '#include "usb/config.h"', 'addp may not include usb/config.h'),
    ('usb/planted.cpp', '#include "res/resource.h"', 'usb may not include res/resource.h'),
    ('sim/planted.cpp', '#include "addp/message.h"', 'sim may not include addp/message.h'),
    ('platform/net/planted.cpp', '#include "platform/serial/d2xx.h"', 'platform/net may not include'),
    ('journal/planted.h', '#include "usb/config.h"', 'journal may not include usb/config.h'),
    ('app/planted.cpp', '#include "cli/kt4ctl.h"', 'app may not include cli/kt4ctl.h'),
    ('cli/planted.cpp', '#include "platform/ui/dialog.h"', 'cli may not include platform/ui/dialog.h'),
    ('cli/planted.cpp', '#include "res/dialogs.h"', 'cli may not include res/dialogs.h'),
    ('res/planted.cpp', '#include "platform/ui/dialog.h"', 'res may not include platform/ui/dialog.h'),
    # One header of a folder, not the rest of it.
    ('usbdlg/planted.cpp', '#include "netdlg/progress.h"', None),
    ('usbdlg/planted.cpp', '#include "netdlg/restart.h"', 'usbdlg may not include netdlg/restart.h'),
    ('res/planted.cpp', '#include "platform/ui/dialog_template.h"', None),
    ('cli/planted.cpp', '#include "res/resource.h"', None),
    # Down, and within a folder.
    ('app/planted.cpp', '#include "usbdlg/usb_config_dialog.h"', None),
    ('netdlg/planted.cpp', '#include "platform/ui/dialog.h"', None),
    ('addp/planted.cpp', '#include "addp/addp.h"', None),
    ('platform/ui/planted.cpp', '#include "platform/base/clock.h"', None),
    ('tests/addp/planted.cpp', '#include "usbdlg/usb_config_dialog.h"', None),
    # Spelled beside the file: resolved as the compiler resolves it.
    ('platform/base/planted.cpp', '#include "../ui/dialog.h"', 'platform/base may not include platform/ui/dialog.h'),
    ('addp/planted.cpp', '#include "../../outside.h"', 'leaves the source tree'),
    # Qt: the dialog layer, tests and tools only.
    ('platform/ui/planted.cpp', '#include <QWidget>', None),
    ('netdlg/planted.cpp', '#include <QWidget>', 'only platform/ui, tests, bench, tools, packaging include Qt'),
    ('addp/planted.h', '#include <QtCore/QString>', 'include Qt'),
    ('usb/planted.cpp', '#include <vector>', None),
    # A folder with no row.
    ('newfolder/planted.cpp', '#include <vector>', 'newfolder/planted.cpp: its folder has no row'),
]

# The folders and headers the cases include, so that a resolution beside the file finds what the
# compiler would find.
PRESENT = ['platform/ui/dialog.h', 'platform/ui/dialog_template.h', 'platform/base/clock.h', 'netdlg/progress.h']


def table_without_exceptions():
    with open(TABLE, encoding='utf-8') as lines:
        return ''.join(line for line in lines if not line.startswith('allow '))


def plant(root, files, table):
    with open(os.path.join(root, 'layers.txt'), 'w', encoding='utf-8') as out:
        out.write(table)
    folders = set()
    for line in table.splitlines():
        line = line.split('#', 1)[0]
        if ':' in line and not line.startswith('allow '):
            left = line.split(':', 1)[0].split()
            if left != ['qt']:
                folders.update(left)
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
            out.write(text)


def run_checker(root):
    return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_each_planted_include_is_named_or_passes_as_the_table_says(self):
        table = table_without_exceptions()
        for path, line, problem in CASES:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as root:
                files = {header: '#pragma once\n' for header in PRESENT}
                files[path] = '// planted\n%s\n' % line
                plant(root, files, table)
                result = run_checker(root)
                if problem is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn(problem, result.stdout)
                    if 'no row' not in problem:
                        self.assertIn('%s:2:' % path, result.stdout)  # FILE:LINE, for an editor

    def test_an_exception_lets_its_include_pass_and_fails_once_unused(self):
        table = table_without_exceptions() + 'allow usb/planted.cpp: res/resource.h\n'
        with tempfile.TemporaryDirectory() as root:
            plant(root, {'usb/planted.cpp': '#include "res/resource.h"\n'}, table)
            result = run_checker(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with tempfile.TemporaryDirectory() as root:
            # Another file of the folder gets no exception from it.
            plant(root, {'usb/planted.cpp': '#include "res/resource.h"\n', 'usb/other.cpp': '#include "res/resource.h"\n'},
                  table)
            result = run_checker(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn('usb/other.cpp:1:', result.stdout)
            self.assertNotIn('usb/planted.cpp:1:', result.stdout)
        with tempfile.TemporaryDirectory() as root:
            plant(root, {'usb/planted.cpp': '#include <vector>\n'}, table)
            result = run_checker(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn('"allow usb/planted.cpp: res/resource.h" is no longer needed', result.stdout)

    def test_build_trees_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, {'build-asan/generated.cpp': '#include <QWidget>\n',
                         'out/CMakeCache.txt': '', 'out/generated.cpp': '#include <QWidget>\n'},
                  table_without_exceptions())
            result = run_checker(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == '__main__':
    CHECKER, TABLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
