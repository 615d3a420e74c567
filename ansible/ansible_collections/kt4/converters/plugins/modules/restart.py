# -*- coding: utf-8 -*-
# Converters restarted (and followed until they answer again): kt4ctl reboot, in Ansible's terms.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: restart
short_description: Restart KT4 converters, and follow them until they answer again
version_added: 1.0.0
description:
  - Restarts KT4 serial-to-Ethernet converters that the managed host reaches with C(kt4ctl reboot), all
    at once; a converter applies a configuration that it took when it restarts.
  - The task is C(changed) when a converter accepted its restart, and fails when any restart ends other
    than C(done), naming each such MAC address and why.
  - In check mode nothing is restarted; each converter is asked whether it answers (a discovery query),
    and the task is C(changed) when one would be restarted.
options:
  macs:
    description:
      - The converters' MAC addresses, in any case, with C(:) or C(-), as C(kt4ctl) takes them; each
        once (quote them in YAML, which may read C(10:20:30:40:50:59) as a number).
    type: list
    elements: str
    required: true
  follow:
    description:
      - Follow each converter until it answers again, as C(kt4ctl reboot --wait) does (one query, then up
        to 40 more, 500 ms apart).
    type: bool
    default: false
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
  - kt4.converters.kt4ctl
  - kt4.converters.kt4ctl.password
attributes:
  check_mode:
    support: full
    details: No restart is sent, and no password is needed.
  diff_mode:
    support: none
  platform:
    support: full
    platforms: posix
seealso:
  - module: kt4.converters.converter
author:
  - KT4Config developers
'''

EXAMPLES = r'''
- name: Restart two converters and wait until both answer again
  kt4.converters.restart:
    macs:
      - "00:40:9d:3a:00:01"
      - "00-40-9D-3A-00-02"
    follow: true
    password: "{{ kt4_password }}"

- name: In a handler, the converters that took a change (notified by kt4.converters.converter)
  kt4.converters.restart:
    macs: "{{ site.results | selectattr('result', 'equalto', 'done') | map(attribute='mac') | list }}"
    follow: true
    password: "{{ kt4_password }}"
'''

RETURN = r'''
results:
  description: One entry per MAC address of I(macs), in its order.
  returned: always
  type: list
  elements: dict
  contains:
    mac:
      description: The MAC address, lower case with colons.
      type: str
      sample: 00:40:9d:3a:00:01
    result:
      description:
        - The word of C(kt4ctl reboot), one of C(done) (restarting; with I(follow), answering again), C(refused) (a
          wrong password, say), C(no-reply), C(not-back) (it restarted and did not answer again); in check
          mode C(change) (it answers and would be restarted) or C(no-reply).
      type: str
      sample: done
    message:
      description: What C(kt4ctl) says about it, in English.
      type: str
      sample: answering again
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kt4.converters.plugins.module_utils.kt4ctl import (
    EXIT_OK, EXIT_USAGE, Kt4ctl, check_macs, common_argument_spec, interface_args, one_line_password,
    reboot_args)

# After which a restart request was accepted: the converter restarted.
RESTARTED = ('done', 'not-back')


def plan(module, kt4ctl, macs):
    """Check mode: which converters answer (kt4ctl info), as change or no-reply."""
    run = kt4ctl.run(['info'] + macs + interface_args(module.params))
    answered = dict((row.get('mac'), row) for row in run.rows if row.get('result', 'done') == 'done')
    results = []
    for mac in macs:
        if mac in answered:
            results.append(dict(mac=mac, result='change', message='answers; it would be restarted'))
        else:
            row = next((row for row in run.rows if row.get('mac') == mac), {})
            results.append(dict(mac=mac, result='no-reply',
                                message=row.get('message') or 'no reply from %s' % mac))
    return run, results


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(
        macs=dict(type='list', elements='str', required=True),
        follow=dict(type='bool', default=False),
        password=dict(type='str', no_log=True),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    params = module.params
    password, problem = one_line_password(params['password'])
    macs, problems = check_macs(params['macs'], 'macs')
    if problem:
        problems.append(problem)
    if password is None and not module.check_mode and macs:
        problems.append('a password is needed to restart converters')
    if problems:
        module.fail_json(msg='nothing was restarted: %s' % '; '.join(problems), changed=False, results=[])
    kt4ctl = Kt4ctl(module)
    if not macs:
        module.exit_json(changed=False, results=[])

    if module.check_mode:
        run, results = plan(module, kt4ctl, macs)
        fine = ('change',)
        changed = any(result['result'] == 'change' for result in results)
    else:
        run = kt4ctl.run(reboot_args(macs, params['follow'], params), password=password)
        rows = run.by_mac()
        results = [dict(mac=mac, result=rows.get(mac, {}).get('result'), message=rows.get(mac, {}).get('message'))
                   for mac in macs]
        fine = ('done',)
        changed = any(result['result'] in RESTARTED for result in results)

    # A refused command line, a signal, or a run that heard nothing and says why.
    if run.status >= EXIT_USAGE or (not run.rows and run.status != EXIT_OK and not module.check_mode):
        module.fail_json(msg=run.failure(), changed=changed, results=results, rc=run.status)
    problems = ['%s: %s (%s)' % (result['mac'], result['result'] or 'no result', result['message'] or run.stderr_text())
                for result in results if result['result'] not in fine]
    if not problems and run.status != EXIT_OK:
        problems.append(run.failure())
    if problems:
        module.fail_json(msg='%s: %s' % ('not every converter can be restarted' if module.check_mode
                                         else 'not every restart ended in done', '; '.join(problems)),
                         changed=changed, results=results)
    module.exit_json(changed=changed, results=results)


if __name__ == '__main__':
    main()
