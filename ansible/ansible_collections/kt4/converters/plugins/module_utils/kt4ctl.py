# -*- coding: utf-8 -*-
# What the modules of kt4.converters share: finding kt4ctl on the managed host and checking its interface
# version, running it with the password on its standard input, and reading its JSON lines. kt4ctl is the
# one program that talks to converters; the modules only call it and put its answers in Ansible's terms.
#
# They read only what kt4ctl declares stable (its JSON keys, result words and exit statuses, versioned by
# `kt4ctl --version --json`); its messages are for people and are quoted, not parsed, except for the
# settings texts of apply's rows, which are read back for the diff and tolerated when they do not parse.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import subprocess

# The interface version that these modules are written for: kt4ctl's JSON keys, result words and exit
# statuses as `kt4ctl --version --json` numbers them.
REQUIRED_INTERFACE = 1

# kt4ctl's exit statuses.
EXIT_OK = 0
EXIT_REFUSED = 1
EXIT_NO_REPLY = 2
EXIT_USAGE = 64

# kt4ctl speaks Polish under the C, POSIX and Polish locales and English under any other; the variables
# alone choose, so the locale need not be generated on the host. LANGUAGE is set too: a host's
# LANGUAGE=pl would otherwise win over LC_ALL.
ENGLISH = {'LC_ALL': 'en_US.UTF-8', 'LC_MESSAGES': 'en_US.UTF-8', 'LANG': 'en_US.UTF-8', 'LANGUAGE': 'en'}

_MAC = re.compile(r'^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\1[0-9A-Fa-f]{2}){4}$')
# A settings text of apply's rows (under the English locale): "dhcp", or "static 10.0.0.5 mask 255.0.0.0
# gateway 10.0.0.1", "?" for what the converter does not report.
_SETTINGS = re.compile(r'^(static|\?) (\S+) mask (\S+) gateway (\S+)$')
# kt4ctl search's lines that count replies this host lost, two kinds, each on a line of its own and
# followed by its cure: those the kernel dropped ("kt4ctl search: this computer dropped 9666 replies (its
# receive buffer was full): ...") and those that found no room in kt4ctl's memory ("kt4ctl search: 120
# replies found no room in memory (...): ...").
_LOST_LINE = re.compile(r'\bdropped (\d+) repl(?:y|ies)\b|\b(\d+) repl(?:y|ies) found no room in memory\b')
# Another wording of a loss, and the count it may name ("9666 replies were lost").
_LOST_COUNT = re.compile(r'(\d+)\s+(?:\S+\s+)?repl(?:y|ies)\b|repl(?:y|ies)\D{0,40}?(\d+)')

SETTING_KEYS = ('mode', 'ip', 'mask', 'gateway')


def common_argument_spec():
    """The options that every module takes: interfaces and executable."""
    return dict(
        interfaces=dict(type='list', elements='str'),
        executable=dict(type='str', default='kt4ctl'),
    )


def normalize_mac(value):
    """A MAC address as kt4ctl prints it (00:40:9d:01:02:03), from any case and ':' or '-' as kt4ctl takes
    it; None when `value` is not one."""
    if not isinstance(value, str) or not _MAC.match(value):
        return None
    return value.replace('-', ':').lower()


def mac_problem(value):
    """Why `value` is not a MAC address, for a failure message."""
    if isinstance(value, int) and not isinstance(value, bool):
        # YAML 1.1 reads an unquoted 10:20:30:40:50:59 as a number in base 60.
        return 'not a MAC address: %s, a number (quote MAC addresses in YAML)' % value
    return 'not a MAC address: %s (six pairs of hex digits separated by : or -)' % json.dumps(value)


def check_macs(values, name):
    """The MAC addresses of a list option, normalized, and the problems of its entries (not a MAC, the
    same converter twice), each naming its entry."""
    macs = []
    problems = []
    first = {}
    for index, value in enumerate(values):
        mac = normalize_mac(value)
        where = '%s[%d]' % (name, index)
        if mac is None:
            problems.append('%s: %s' % (where, mac_problem(value)))
        elif mac in first:
            problems.append('%s: %s is %s[%d] again: name each converter once' % (where, mac, name, first[mac]))
        else:
            first[mac] = index
        macs.append(mac)
    return macs, problems


def settings_of(text):
    """A settings text of apply's rows as a dict of mode, ip, mask and gateway (None for what is not
    known); None when there is no text or it does not read as one."""
    if text is None:
        return None
    if text == 'dhcp':
        return dict(mode='dhcp', ip=None, mask=None, gateway=None)
    match = _SETTINGS.match(text)
    if match is None:
        return None
    values = [None if value == '?' else value for value in match.groups()]
    return dict(zip(SETTING_KEYS, values))


def settings_text(settings):
    """Settings as the diff shows them, one per line."""
    if settings is None:
        return ''
    lines = ['mode: %s' % (settings['mode'] or '(not reported)')]
    if settings['mode'] != 'dhcp':
        for key in SETTING_KEYS[1:]:
            lines.append('%s: %s' % (key, settings[key] or '(not reported)'))
    return '\n'.join(lines) + '\n'


def _lost_count(line):
    """The replies that one of kt4ctl's lines says this host lost: their number, None when the line
    names none, or False when the line tells of no loss."""
    match = _LOST_LINE.search(line)
    if match:
        return int(match.group(1) or match.group(2))
    lowered = line.lower()
    if 'repl' in lowered and ('dropped' in lowered or 'lost' in lowered):
        match = _LOST_COUNT.search(line)
        return int(match.group(1) or match.group(2)) if match else None
    return False


def lost_replies(stderr):
    """What kt4ctl says of replies this host lost on the way (dropped by the kernel, or with no room in
    kt4ctl's memory): its lines, each loss with the cure on the line after it, as one text, and how many
    they name together (None when a line names no number); (None, None) when no line tells of a loss."""
    lines = [line.strip() for line in stderr.splitlines()]
    said = []
    total = 0
    for index, line in enumerate(lines):
        count = _lost_count(line)
        if count is False:
            continue
        total = None if total is None or count is None else total + count
        said.append(line)
        cure = lines[index + 1] if index + 1 < len(lines) else ''
        if cure and _lost_count(cure) is False:
            said.append(cure)
    if not said:
        return None, None
    return ' '.join(said), total


class Run(object):
    """One finished kt4ctl: its exit status, its JSON lines and its standard error."""

    def __init__(self, command, status, rows, stderr):
        self.command = command
        self.status = status
        self.rows = rows
        self.stderr = stderr

    def by_mac(self):
        """Its rows by their MAC address."""
        return dict((row.get('mac'), row) for row in self.rows)

    def warnings(self):
        """kt4ctl's warnings ("kt4ctl: warning: 2 converters report the IP address ..."), one per line."""
        return [line.strip() for line in self.stderr.splitlines() if 'warning:' in line]

    def stderr_text(self):
        """Standard error as one line for a message."""
        return ' '.join(line.strip() for line in self.stderr.splitlines() if line.strip())

    def failure(self, what=None):
        """A message for a run that ended in a way its rows do not account for."""
        what = what or 'kt4ctl %s' % self.command
        if self.status >= 128:
            reason = 'was stopped by signal %d' % (self.status - 128)
        else:
            reason = 'ended with exit status %d' % self.status
        text = self.stderr_text()
        return '%s %s%s' % (what, reason, ': ' + text if text else ' and said nothing')


class Kt4ctl(object):
    """kt4ctl on the managed host, found and checked. Every failure ends the task through fail_json with
    a message, never a traceback."""

    def __init__(self, module):
        self.module = module
        self.path = self._find(module.params['executable'])
        self.version = None
        self.interface = None
        self._check_interface()

    def _fail(self, msg, **result):
        self.module.fail_json(msg=msg, **result)

    def _fail_unchanged(self, msg):
        """A failure before kt4ctl did anything."""
        self.module.fail_json(msg=msg, changed=False)

    def _find(self, executable):
        if '/' in executable:
            path = os.path.expanduser(executable)
            if not os.path.isfile(path) or not os.access(path, os.X_OK):
                self._fail_unchanged('kt4ctl is not at %s on this host (executable): install the kt4config package, '
                                     'which brings kt4ctl, or give the path of kt4ctl' % path)
            return path
        path = self.module.get_bin_path(executable)
        if path is None:
            self._fail_unchanged('%s is not on the PATH of this host (%s): install the kt4config package, which '
                                 'brings kt4ctl, or give its path in the executable option'
                                 % (executable, os.environ.get('PATH', '')))
        return path

    def _check_interface(self):
        status, out, err = self._execute(['--version', '--json'])
        needed = 'kt4.converters needs kt4ctl with interface version %d or later: install a newer kt4config ' \
                 'package' % REQUIRED_INTERFACE
        try:
            info = json.loads(out.strip())
            interface = info['interface']
            if isinstance(interface, bool) or not isinstance(interface, int):
                raise ValueError(interface)
        except (ValueError, KeyError, TypeError):
            said = (out.strip() or err.strip()).splitlines()
            self._fail_unchanged('%s is too old for this collection: it names no interface version (kt4ctl '
                                 '--version --json printed %s); %s'
                                 % (self.path, json.dumps(said[0] if said else ''), needed))
        self.version = info.get('version')
        self.interface = interface
        if interface < REQUIRED_INTERFACE:
            self._fail_unchanged('%s (version %s) has interface version %d; %s'
                                 % (self.path, self.version, interface, needed))

    def _execute(self, args, password=None):
        env = dict(os.environ)
        env.update(ENGLISH)
        # The password comes from standard input or from nowhere.
        env.pop('KT4_PASSWORD', None)
        try:
            # A session of its own: kt4ctl has no terminal to ask a password on, so it can never wait
            # for a person. communicate() also copes with a kt4ctl that ends without reading the password
            # (a plan with nothing to send).
            process = subprocess.Popen([self.path] + list(args), env=env, close_fds=True, start_new_session=True,
                                       stdin=subprocess.PIPE if password is not None else subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            data = None if password is None else (password + '\n').encode('utf-8')
            out, err = process.communicate(data)
        except OSError as error:
            self._fail_unchanged('%s could not be run: %s' % (self.path, error.strerror or error))
        status = process.returncode
        if status < 0:
            status = 128 - status  # ended by a signal, as a shell counts it
        return status, out.decode('utf-8', 'replace'), err.decode('utf-8', 'replace')

    def run(self, args, password=None):
        """Runs `kt4ctl ARGS --json` (the password, when given, on standard input through
        --password-file -) and reads its lines; a line that is not a JSON object fails the task."""
        args = list(args) + ['--json']
        if password is not None:
            args += ['--password-file', '-']
        status, out, err = self._execute(args, password)
        rows = []
        for line in out.splitlines():
            if not line.strip():
                continue
            try:
                row = json.loads(line)
            except ValueError:
                row = None
            if not isinstance(row, dict):
                self._fail('kt4ctl %s printed a line that is not a JSON object: %s' % (args[0], json.dumps(line[:200])),
                           rc=status, stderr=err)
            rows.append(row)
        return Run(args[0], status, rows, err)


def interface_args(params):
    """--interface for each address of the interfaces option."""
    args = []
    for address in params.get('interfaces') or []:
        args += ['--interface', address]
    return args


def reboot_args(macs, follow, params):
    """kt4ctl reboot's arguments for `macs`, following them until they answer again (--wait) when
    `follow`, on the interfaces option's addresses."""
    return ['reboot'] + list(macs) + (['--wait'] if follow else []) + interface_args(params)


def wait_args(params):
    """A search's --wait SECONDS from the wait option; kt4ctl's own default when it is not given."""
    if params.get('wait') is None:
        return []
    return ['--wait', '%g' % params['wait']]


def one_line_password(password):
    """The password as kt4ctl's --password-file takes it, one line: a line end at its end (a vault made
    from typed text keeps the Enter) is dropped. None, and the reason, when it holds a line break
    before more text, which kt4ctl would not read."""
    if password is None:
        return None, None
    line = password.rstrip('\r\n')
    if '\n' in line or '\r' in line:
        return None, 'the password holds a line break, and kt4ctl reads one line of it'
    return line, None
