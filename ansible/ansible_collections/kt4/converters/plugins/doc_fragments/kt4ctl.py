# -*- coding: utf-8 -*-
# The options and notes that every module of the collection shares: where kt4ctl is, where it searches,
# and the converters' password.
from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  interfaces:
    description:
      - IPv4 addresses of the managed host's own interfaces to search on, as C(kt4ctl --interface) takes
        them (C(127.0.0.1) reaches converters simulated by C(kt4sim) on that host).
      - Default, as in C(kt4ctl), the addresses that C(KT4_ADDP_INTERFACES) names in the host's
        environment, else every interface that is up.
      - An address that is not one of the host's fails the task, naming it.
    type: list
    elements: str
  executable:
    description:
      - The C(kt4ctl) program on the managed host, a path or a name looked up on the C(PATH).
      - A missing C(kt4ctl), or one whose interface version is older than the collection needs, fails the
        task saying which and what is needed.
    type: str
    default: kt4ctl
requirements:
  - C(kt4ctl) of KT4Config (the Debian package C(kt4config)) on the managed host, interface version 1 or
    later (as C(kt4ctl --version --json) prints it)
  - Python 3.9 or later on the managed host
notes:
  - Discovery uses UDP multicast, which does not cross routers, so C(kt4ctl) reaches only the converters
    of the managed host's own networks. Run the module on a host of each site, not on the control node.
  - C(kt4ctl) runs under an English locale, so that its messages, which the task quotes, read the same on
    every host.
'''

    PASSWORD = r'''
options:
  password:
    description:
      - The converters' password (they share one, as in C(kt4ctl)).
      - It reaches C(kt4ctl) on its standard input (C(--password-file -)), never on a command line, in an
        environment variable or in a file on the host, and it is never shown in the task's output.
      - Keep it in an Ansible vault.
      - Needed only when something is to be sent.
    type: str
'''
