# -*- coding: utf-8 -*-
# The converters of one site in a wanted state: kt4ctl apply (and kt4ctl reboot --wait for what changed),
# in Ansible's terms.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: converter
short_description: Give the KT4 converters of a site their wanted network settings
version_added: 1.0.0
description:
  - Puts the KT4 serial-to-Ethernet converters that the managed host reaches into a wanted state (static
    address or DHCP) with C(kt4ctl apply), which takes their current settings with one search and sends a
    request only to the converters whose settings differ.
  - The whole wanted state is checked first, by the module (a missing field, a MAC address twice) and by
    C(kt4ctl) (an address with which a converter could not be reached); an invalid one fails the task,
    naming each entry and the rule, before anything is sent.
  - The task is C(changed) only when a change was sent (in check mode, when one would be), and it fails
    when any converter ends other than C(unchanged) or C(done) (in check mode C(unchanged) or C(change)),
    naming each such MAC address and why; the other converters are still worked.
  - Check mode sends no configuration; it shows the plan (C(kt4ctl apply --dry-run)). Diff mode shows, for
    each converter that differs, its current and its wanted settings.
  - A real converter applies a change when it restarts, and until then reports its old settings, so a
    second run without I(restart) sends the same change again (which does no harm). With C(restart=true)
    each converter that took a change is restarted and followed until it answers again, and a second run
    of the same playbook is C(ok); or notify a handler that runs M(kt4.converters.restart).
options:
  converters:
    description:
      - The wanted state, one entry per converter. Exactly one of I(converters) and I(src) is given.
      - Entries that M(kt4.converters.converter_info) returned serve as they are; their C(name),
        C(model), C(firmware) and C(interfaces) are not read.
    type: list
    elements: dict
    suboptions:
      mac:
        description:
          - Its MAC address, in any case, with C(:) or C(-) (quote it in YAML, which may read
            C(10:20:30:40:50:59) as a number).
        type: str
        required: true
      mode:
        description: C(static) (I(ip) and I(mask) needed) or C(dhcp).
        type: str
        required: true
        choices: [static, dhcp]
      ip:
        description: Its static IP address; not read for C(dhcp).
        type: str
      mask:
        description: Its subnet mask; not read for C(dhcp).
        type: str
      gateway:
        description: Its gateway; none (C(0.0.0.0)) when not given; not read for C(dhcp).
        type: str
  src:
    description:
      - A site file on the managed host, as C(kt4ctl search --csv) writes it and C(kt4ctl apply) reads it
        (columns C(mac), C(mode), C(ip), C(mask) and C(gateway)). Exactly one of I(converters) and I(src) is
        given.
    type: path
  force:
    description:
      - Send addresses with which a converter could not be reached anyway, as C(kt4ctl apply --force)
        (each is named in a warning).
    type: bool
    default: false
  restart:
    description:
      - Restart every converter that took a change, and follow it until it answers again, as
        C(kt4ctl reboot --wait) (up to about half a minute each, all at once).
      - A converter whose restart ends other than C(done) fails the task.
    type: bool
    default: false
  wait:
    description:
      - How long the search for the converters' current settings waits at most, in seconds; it ends as
        soon as every converter of the wanted state has answered.
      - Default, as C(kt4ctl apply), 3 seconds.
    type: float
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - kt4.converters.kt4ctl
  - kt4.converters.kt4ctl.password
attributes:
  check_mode:
    support: full
    details: Only the search runs; no configuration or restart is sent, and no password is needed.
  diff_mode:
    support: full
    details: Each converter that differs, with its current and its wanted settings.
  platform:
    support: full
    platforms: posix
seealso:
  - module: kt4.converters.converter_info
  - module: kt4.converters.restart
author:
  - KT4Config developers
'''

EXAMPLES = r'''
- name: The hall's converters, restarted when they take a change
  kt4.converters.converter:
    converters:
      - mac: "00:40:9d:3a:00:01"
        mode: static
        ip: 192.168.10.21
        mask: 255.255.255.0
        gateway: 192.168.10.1
      - mac: "00:40:9d:3a:00:02"
        mode: dhcp
    password: "{{ kt4_password }}"
    interfaces: [192.168.10.5]
    restart: true

- name: A site file kept on the site's host (kt4ctl search --csv > site.csv, then edited)
  kt4.converters.converter:
    src: /etc/kt4/site.csv
    password: "{{ kt4_password }}"
  notify: Restart the converters that changed
  register: site

# In the play's handlers:
- name: Restart the converters that changed
  kt4.converters.restart:
    macs: "{{ site.results | selectattr('result', 'equalto', 'done') | map(attribute='mac') | list }}"
    follow: true
    password: "{{ kt4_password }}"
'''

RETURN = r'''
results:
  description: One entry per converter of the wanted state, in its order.
  returned: always
  type: list
  elements: dict
  contains:
    mac:
      description: Its MAC address, lower case with colons (as given, when it is not one).
      type: str
      sample: 00:40:9d:3a:00:01
    line:
      description: Its line in I(src).
      type: int
      returned: with I(src)
      sample: 4
    result:
      description:
        - The word of C(kt4ctl apply), one of C(unchanged) (it holds the wanted settings), C(done) (the change was
          sent and accepted), C(refused) (the converter refused it, a wrong password say), C(no-reply),
          C(not found) (no converter with that MAC address answered the search; nothing was sent to
          it), C(invalid) (nothing was sent at all); in check mode C(change) (a change would be sent).
      type: str
      sample: done
    message:
      description: What C(kt4ctl) says about it, in English.
      type: str
      sample: 'refused by the converter: Authentication Failure'
    before:
      description:
        - Its settings as it reported them (C(mode), C(ip), C(mask), C(gateway); null for what it does
          not report); null when it was not found or the entry is invalid.
      type: dict
      sample: {mode: static, ip: 192.168.10.20, mask: 255.255.255.0, gateway: 192.168.10.1}
    after:
      description: The wanted settings, in the same form; null for an invalid entry.
      type: dict
      sample: {mode: static, ip: 192.168.10.21, mask: 255.255.255.0, gateway: 192.168.10.1}
    restart:
      description:
        - How its restart ended, in the words of C(kt4ctl reboot --wait). C(done) (it answers again), C(refused),
          C(no-reply) or C(not-back) (it restarted and did not answer again); null when it was not
          restarted (it took no change, or check mode).
      type: str
      returned: with C(restart=true)
      sample: done
'''

import csv
import json
import os
import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kt4.converters.plugins.module_utils.kt4ctl import (
    EXIT_OK, EXIT_USAGE, SETTING_KEYS, Kt4ctl, common_argument_spec, interface_args, mac_problem,
    normalize_mac, one_line_password, reboot_args, settings_of, settings_text, wait_args)

# The keys of an entry; converter_info's entries bring these too, which are not read.
ENTRY_KEYS = ('mac', 'mode', 'ip', 'mask', 'gateway')
INFO_KEYS = ('name', 'model', 'firmware', 'interfaces')
# The line of the first entry in the file given to kt4ctl: its header is line 1.
FIRST_LINE = 2


def check_entries(entries):
    """The wanted settings of each entry (a dict, as the argument spec makes it) and the problems of the
    entries, each naming its entry and the rule."""
    wanted = []
    problems = []
    first = {}
    for index, entry in enumerate(entries):
        where = 'converters[%d]' % index
        mine = []
        unknown = sorted(str(key) for key in entry if key not in ENTRY_KEYS + INFO_KEYS)
        if unknown:
            mine.append('unknown key %s (a converter has mac, mode, ip, mask and gateway)' % ', '.join(unknown))
        mac = normalize_mac(entry.get('mac'))
        if entry.get('mac') is None:
            mine.append('mac is missing')
        elif mac is None:
            mine.append('mac %s' % mac_problem(entry['mac']))
        else:
            where = '%s (%s)' % (where, mac)
            if mac in first:
                mine.append('converters[%d] has this MAC address already: name each converter once' % first[mac])
            else:
                first[mac] = index
        mode = entry.get('mode')
        if mode is None:
            mine.append('mode is missing (static or dhcp)')
        elif mode not in ('static', 'dhcp'):
            mine.append('mode %s is neither static nor dhcp' % json.dumps(mode, default=str))
        settings = dict(mac=mac, mode=mode, ip=None, mask=None, gateway=None)
        for key in ENTRY_KEYS[2:] if mode == 'static' else ():
            value = entry.get(key)
            if value is None or value == '':
                if key != 'gateway':
                    mine.append('%s is missing (a static address needs ip and mask)' % key)
            elif not isinstance(value, str):
                mine.append('%s must be an address such as 192.168.1.20, not %s'
                            % (key, json.dumps(value, default=str)))
            elif '\n' in value or '\r' in value:
                mine.append('%s holds a line break' % key)
            else:
                settings[key] = value
        if mode == 'static' and settings['gateway'] is None:
            settings['gateway'] = '0.0.0.0'  # as kt4ctl apply reads a row without one
        problems.extend('%s: %s' % (where, problem) for problem in mine)
        wanted.append(settings)
    return wanted, problems


def write_wanted(module, wanted):
    """The wanted state as a site file for kt4ctl apply, in the module's own temporary folder (removed
    when the module ends): a header, then entry i on line FIRST_LINE + i."""
    path = os.path.join(module.tmpdir, 'wanted.csv')
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, 'w', newline='') as site:
        writer = csv.writer(site, lineterminator='\n')
        writer.writerow(ENTRY_KEYS)
        for settings in wanted:
            writer.writerow([settings[key] or '' for key in ENTRY_KEYS])
    return path


class Outcome(object):
    """kt4ctl apply's rows as results, one per entry (or row of the site file) in its order, and what
    they leave unaccounted for."""

    def __init__(self, module, wanted, site):
        self.module = module
        self.wanted = wanted  # None with src
        self.site = site  # the file kt4ctl read
        self.results = []
        self.labels = []  # how a message names each: converters[2] (00:40:9d:3a:00:03), or site.csv line 4
        self.rows = []
        self.problems = []

    def label(self, line, mac):
        if self.wanted is None:
            return '%s line %s' % (self.site, line)
        return 'converters[%d] (%s)' % (line - FIRST_LINE, mac)

    def read(self, run):
        for row in sorted(run.rows, key=lambda row: row.get('line') if isinstance(row.get('line'), int) else 0):
            line = row.get('line')
            index = line - FIRST_LINE if isinstance(line, int) else -1
            wanted = None
            if self.wanted is not None and 0 <= index < len(self.wanted):
                wanted = self.wanted[index]
            result = dict(mac=row.get('mac') or (wanted or {}).get('mac'), result=row.get('result'),
                          message=row.get('message'), before=settings_of(row.get('current')))
            if result['result'] == 'invalid':
                result['after'] = None
            elif wanted is not None:
                result['after'] = dict((key, wanted[key]) for key in SETTING_KEYS)
            else:
                result['after'] = settings_of(row.get('new'))
            if self.wanted is None:
                result['line'] = line
            self.results.append(result)
            self.labels.append(self.label(line, result['mac']))
            self.rows.append(row)
        lines = set(row.get('line') for row in self.rows)
        for index, settings in enumerate(self.wanted or []):
            if FIRST_LINE + index not in lines:
                self.problems.append('%s: kt4ctl apply gave no result for it'
                                     % self.label(FIRST_LINE + index, settings['mac']))

    def named(self, text):
        """kt4ctl's text with the lines of the module's own file named as its entries."""
        if self.wanted is None:
            return text

        def entry(match):
            line = int(match.group(1))
            index = line - FIRST_LINE
            return self.label(line, self.wanted[index]['mac'] if 0 <= index < len(self.wanted) else '?')
        return re.sub(re.escape(self.site) + r' line (\d+)', entry, text)

    def where(self, *words):
        """The (label, result) of each result whose word is one of `words`."""
        return [(label, result) for label, result in zip(self.labels, self.results) if result['result'] in words]

    def failures(self, *fine):
        """Each result whose word is not one of `fine`, for a message: label, word and kt4ctl's reason."""
        return ['%s: %s (%s)' % (label, result['result'], result['message'])
                for label, result in zip(self.labels, self.results) if result['result'] not in fine]

    def diff(self, *words):
        """For each converter whose word is one of `words`: its current and its wanted settings."""
        diffs = []
        for result, row in zip(self.results, self.rows):
            if result['result'] in words:
                diffs.append(dict(
                    before_header='%s (reported)' % result['mac'], after_header='%s (wanted)' % result['mac'],
                    before=settings_text(result['before']) or '%s\n' % row.get('current'),
                    after=settings_text(result['after']) or '%s\n' % row.get('new')))
        return diffs


def restart(module, kt4ctl, outcome, password):
    """Restarts each converter that took a change and follows it until it answers again (kt4ctl reboot
    --wait); its word goes to its result. Gives the problems: each converter whose restart did not end in
    done."""
    changed = outcome.where('done')
    if not changed:
        return []
    run = kt4ctl.run(reboot_args([result['mac'] for _, result in changed], True, module.params), password=password)
    rows = run.by_mac()
    problems = []
    for label, result in changed:
        row = rows.get(result['mac'])
        if row is None:
            problems.append('%s took the change, but was not restarted: %s'
                            % (label, outcome.named(run.failure('kt4ctl reboot'))))
            continue
        result['restart'] = row.get('result')
        if row.get('result') != 'done':
            problems.append('%s took the change, but its restart ended %s (%s)'
                            % (label, row.get('result'), row.get('message')))
    if not problems and run.status != EXIT_OK:
        problems.append(run.failure('kt4ctl reboot'))
    return problems


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(
        converters=dict(type='list', elements='dict'),
        src=dict(type='path'),
        password=dict(type='str', no_log=True),
        force=dict(type='bool', default=False),
        restart=dict(type='bool', default=False),
        wait=dict(type='float'),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True,
                           mutually_exclusive=[('converters', 'src')], required_one_of=[('converters', 'src')])
    params = module.params
    password, problem = one_line_password(params['password'])

    # Everything that can be checked here is checked before kt4ctl runs.
    wanted = None
    problems = []
    if params['converters'] is not None:
        wanted, problems = check_entries(params['converters'])
    if problem:
        problems.append(problem)
    if problems:
        module.fail_json(msg='the wanted state is invalid, so nothing was sent: %s' % '; '.join(problems),
                         changed=False, results=[])
    kt4ctl = Kt4ctl(module)
    if wanted == []:
        module.exit_json(changed=False, results=[])
    site = write_wanted(module, wanted) if wanted is not None else params['src']

    # Without a password only the plan can be had, and it says whether one is needed.
    plan_only = module.check_mode or password is None
    args = ['apply', site] + (['--force'] if params['force'] else []) + interface_args(params) + wait_args(params)
    run = kt4ctl.run(args + (['--dry-run'] if plan_only else []), password=None if plan_only else password)
    outcome = Outcome(module, wanted, site)
    outcome.read(run)
    for warning in run.warnings():
        module.warn(outcome.named(warning))
    if params['restart']:
        for result in outcome.results:
            result['restart'] = None

    if not run.rows:
        module.fail_json(msg=outcome.named(run.failure()), changed=False, results=[], rc=run.status)
    invalid = outcome.where('invalid')
    if invalid or run.status == EXIT_USAGE:
        reasons = ['%s: %s' % (label, result['message']) for label, result in invalid]
        module.fail_json(msg='the wanted state is invalid, so nothing was sent: %s'
                         % ('; '.join(reasons) or outcome.named(run.stderr_text())),
                         changed=False, results=outcome.results, rc=run.status)
    differing = outcome.where('change')
    if not module.check_mode and plan_only and differing:
        module.fail_json(msg='a password is needed: %s differ%s from the wanted state: %s'
                         % ('1 converter' if len(differing) == 1 else '%d converters' % len(differing),
                            's' if len(differing) == 1 else '', ', '.join(label for label, _ in differing)),
                         changed=False, results=outcome.results)

    if module.check_mode:
        changed = bool(differing)
        problems = outcome.failures('unchanged', 'change')
    else:
        changed = bool(outcome.where('done'))
        problems = outcome.failures('unchanged', 'done')
    problems += outcome.problems
    if not problems and run.status != EXIT_OK:
        problems.append(outcome.named(run.failure()))
    if params['restart'] and not plan_only:
        problems += restart(module, kt4ctl, outcome, password)

    result = dict(changed=changed, results=outcome.results)
    if module._diff:
        result['diff'] = outcome.diff('change', 'done')
    if problems:
        reached = 'cannot be reached' if module.check_mode else 'was not reached'
        module.fail_json(msg='the wanted state %s: %s' % (reached, '; '.join(problems)), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
