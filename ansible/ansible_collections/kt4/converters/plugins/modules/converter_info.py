# -*- coding: utf-8 -*-
# The converters that answer a search on the managed host's networks: kt4ctl search, in Ansible's terms.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: converter_info
short_description: Find the KT4 converters on the managed host's networks
version_added: 1.0.0
description:
  - Searches for KT4 serial-to-Ethernet converters (Digi Connect ME modules) from the managed host with
    C(kt4ctl search), and returns one entry per converter that answers, with its network settings.
  - It only listens for the converters' answers and changes nothing.
  - Nothing heard is no failure; the task is C(ok) with an empty list and a warning that gives
    C(kt4ctl)'s explanation (a firewall, the wrong interface).
  - When the host lost replies on the way (its receive buffer was full, or C(kt4ctl)'s memory had no
    room for them), the list would be incomplete, so the task fails, naming how many were lost in all.
  - Two converters that answer with one MAC address (a cloned module) are both returned, with a warning.
options:
  wait:
    description:
      - How long the search collects replies, in seconds (above 0, at most 3600).
      - Default, as C(kt4ctl search), 3 seconds.
    type: float
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - kt4.converters.kt4ctl
attributes:
  check_mode:
    support: full
    details: The search runs in check mode too, as it changes nothing.
  diff_mode:
    support: none
  platform:
    support: full
    platforms: posix
seealso:
  - module: kt4.converters.converter
  - module: kt4.converters.restart
author:
  - KT4Config developers
'''

EXAMPLES = r'''
- name: Find the site's converters
  kt4.converters.converter_info:
    interfaces:
      - 192.168.10.5
    wait: 5
  register: found

- name: Their MAC addresses and IP addresses
  ansible.builtin.debug:
    msg: "{{ found.converters | map(attribute='mac') | zip(found.converters | map(attribute='ip')) | list }}"

- name: Keep the site's inventory on the control node, as kt4ctl search --csv would
  ansible.builtin.copy:
    dest: "inventory/{{ inventory_hostname }}.csv"
    content: |
      mac,mode,ip,mask,gateway,name
      {% for c in found.converters %}
      {{ c.mac }},{{ c.mode }},{{ c.ip }},{{ c.mask }},{{ c.gateway }},{{ c.name }}
      {% endfor %}
  delegate_to: localhost
'''

RETURN = r'''
converters:
  description:
    - One entry per converter that answered, in the order of their answers.
    - Two converters that answer with one MAC address are two entries with the same C(mac).
  returned: always
  type: list
  elements: dict
  contains:
    mac:
      description: Its MAC address, lower case with colons.
      type: str
      sample: 00:40:9d:3a:00:01
    mode:
      description: C(static) or C(dhcp); null when the converter does not report it.
      type: str
      sample: static
    ip:
      description: Its IP address (on DHCP, its lease); null when not reported.
      type: str
      sample: 192.168.10.20
    mask:
      description: Its subnet mask; null when not reported.
      type: str
      sample: 255.255.255.0
    gateway:
      description: Its gateway; null when not reported.
      type: str
      sample: 192.168.10.1
    name:
      description: Its network name; empty when not reported.
      type: str
      sample: hall-3
    model:
      description: Its model (device name); empty when not reported.
      type: str
      sample: Connect ME
    firmware:
      description: Its firmware version; empty when not reported.
      type: str
      sample: 82000856_F
    interfaces:
      description: The managed host's addresses that its replies came on.
      type: list
      elements: str
      sample: [192.168.10.5]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kt4.converters.plugins.module_utils.kt4ctl import (
    EXIT_NO_REPLY, EXIT_OK, Kt4ctl, common_argument_spec, interface_args, lost_replies, wait_args)


def converter_of(row):
    """A search row as the module returns it."""
    return dict(
        mac=row.get('mac'),
        mode=row.get('mode'),
        ip=row.get('ip'),
        mask=row.get('mask'),
        gateway=row.get('gateway'),
        name=row.get('name'),
        model=row.get('model'),
        firmware=row.get('firmware'),
        interfaces=(row.get('interface') or '').split(),
    )


def twin_warnings(converters, said):
    """A warning for each MAC address that two or more converters answer with, unless kt4ctl's own
    warnings (`said`) name it already."""
    by_mac = {}
    for converter in converters:
        by_mac.setdefault(converter['mac'], []).append(converter['ip'] or 'an unreported address')
    warnings = []
    for mac, addresses in by_mac.items():
        if len(addresses) > 1 and not any(mac in line for line in said):
            warnings.append('%d converters answer with the MAC address %s (at %s): a request to it reaches each of '
                            'them' % (len(addresses), mac, ', '.join(addresses)))
    return warnings


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(wait=dict(type='float'))
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    kt4ctl = Kt4ctl(module)
    run = kt4ctl.run(['search'] + interface_args(module.params) + wait_args(module.params))

    converters = [converter_of(row) for row in run.rows]
    lost, count = lost_replies(run.stderr)
    if lost is not None or (run.status == EXIT_NO_REPLY and converters):
        # Some converters answered and are missing from the list all the same.
        named = '%d replies were lost' % count if count is not None else 'replies were lost'
        module.fail_json(msg='the search is incomplete: %s on this host before kt4ctl read them (%s heard): %s'
                         % (named, len(converters), lost or run.stderr_text()),
                         changed=False, converters=converters, lost=count, rc=run.status)
    if run.status not in (EXIT_OK, EXIT_NO_REPLY):
        module.fail_json(msg=run.failure(), changed=False, converters=converters, rc=run.status)

    said = run.warnings()
    for warning in said + twin_warnings(converters, said):
        module.warn(warning)
    if not converters:
        # kt4ctl's explanation: the search went out on these interfaces, and what usually keeps replies out.
        module.warn(run.stderr_text() or 'no converter answered the search')
    module.exit_json(changed=False, converters=converters)


if __name__ == '__main__':
    main()
