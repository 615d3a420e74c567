#!/usr/bin/python3
# The modules of kt4.converters against a stand-in kt4ctl (stand_in_kt4ctl.py), as one table of cases:
# the command lines, standard input and site files they give kt4ctl, how they read its JSON lines, exit
# statuses and standard error, check and diff mode, and what their failures say. Each case runs a module
# in this process as Ansible runs one (its arguments given as Ansible gives them, its result printed by
# exit_json or fail_json), with the stand-in as its executable.
#   modules_test.py COLLECTIONS_DIR   (the folder that holds ansible_collections/)
import contextlib
import importlib
import io
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
STAND_IN = os.path.join(HERE, 'stand_in_kt4ctl.py')
PASSWORD = 'tajne-haslo-29'
ENGLISH = {'LC_ALL': 'en_US.UTF-8', 'LC_MESSAGES': 'en_US.UTF-8', 'LANG': 'en_US.UTF-8', 'LANGUAGE': 'en'}
MAC1, MAC2, MAC3 = '00:40:9d:3a:00:01', '00:40:9d:3a:00:02', '00:40:9d:3a:00:03'


def search_row(mac, ip, mode='static', interface='127.0.0.1'):
    return dict(mac=mac, mode=mode, ip=ip, mask='255.255.0.0', gateway='10.10.0.1', name='kt4-' + mac[-2:],
                model='Digi Connect ME', firmware='82000856_K1', interface=interface)


def apply_row(line, mac, result, message='', current=None, new=None, mode='static'):
    return dict(line=line, mac=mac, mode=mode, result=result, message=message, current=current, new=new)


def result_row(mac, result, message=''):
    return dict(mac=mac, result=result, message=message)


STATIC_10 = 'static 10.10.0.10 mask 255.255.0.0 gateway 10.10.0.1'
STATIC_50 = 'static 10.10.0.50 mask 255.255.0.0 gateway 10.10.0.1'
WANTED = [
    dict(mac='00-40-9D-3A-00-01', mode='static', ip='10.10.0.50', mask='255.255.0.0', gateway='10.10.0.1'),
    dict(mac=MAC2, mode='dhcp', ip='10.10.0.11'),  # a dhcp entry's address is not read
    dict(mac=MAC3, mode='static', ip='10.10.0.12', mask='255.255.0.0', name='from converter_info'),
]
WANTED_FILE = ('mac,mode,ip,mask,gateway\n00:40:9d:3a:00:01,static,10.10.0.50,255.255.0.0,10.10.0.1\n'
               '00:40:9d:3a:00:02,dhcp,,,\n00:40:9d:3a:00:03,static,10.10.0.12,255.255.0.0,0.0.0.0\n')
PLAN = [apply_row(2, MAC1, 'change', 'differs: ip', STATIC_10, STATIC_50),
        apply_row(3, MAC2, 'change', 'differs: mode', 'static 10.10.0.11 mask 255.255.0.0 gateway 10.10.0.1', 'dhcp',
                  mode='dhcp'),
        apply_row(4, MAC3, 'unchanged', 'it reports these settings already',
                  'static 10.10.0.12 mask 255.255.0.0 gateway 0.0.0.0',
                  'static 10.10.0.12 mask 255.255.0.0 gateway 0.0.0.0')]
APPLIED = [dict(PLAN[2]), dict(PLAN[0], result='done', message='10.10.0.50 mask 255.255.0.0 gateway 10.10.0.1'),
           dict(PLAN[1], result='done', message='')]
NO_ONE = ('kt4ctl: no converter answered within 3 s. The usual causes:\n'
          '  - a firewall on this computer drops the replies\n'
          '  - the wrong interface: the request went out on 127.0.0.1;\n')
# kt4ctl search's own lines, as the real kt4ctl prints them in English (as the modules run it), each with
# its "%s"; KT4CTL_TEXTS says where each comes from, and StandInTextsTest keeps them equal to it.
DROPPED = ('kt4ctl search: this computer dropped %s replies (its receive buffer was full): converters that '
           'answered may be missing from the list\n')
DROPPED_ONE = ('kt4ctl search: this computer dropped %s reply (its receive buffer was full): converters that '
               'answered may be missing from the list\n')
DROPPED_CURE = ('kt4ctl search: raise the limit of the receive buffer (sudo sysctl -w net.core.rmem_max=4194304, '
                'see the README), or search fewer converters at once (one network at a time with --interface)\n')
NO_ROOM = ('kt4ctl search: %s replies found no room in memory (more waited at once than kt4ctl keeps while its '
           'output is slower than the replies come): converters that answered may be missing from the list\n')
NO_ROOM_CURE = ('kt4ctl search: write the list to a file, or search fewer converters at once (one network at a time '
                'with --interface)\n')
TWINS = ('kt4ctl search: warning: %s converters answer with the MAC %s (%s): a request to it would reach each of '
         'them\n')
# Each text: the source file that prints it, and whether it is the plural form of a counted text.
KT4CTL_TEXTS = {DROPPED: ('cli/search.cpp', True), DROPPED_ONE: ('cli/search.cpp', True),
                DROPPED_CURE: ('cli/search.cpp', False), NO_ROOM: ('cli/search.cpp', True),
                NO_ROOM_CURE: ('cli/search.cpp', False), TWINS: ('cli/site.cpp', True)}
APPLY_ARGS = ['--interface', '127.0.0.1', '--json']
SECRET_ARGS = ['--json', '--password-file', '-']

# Each case: the module and its arguments, check and diff mode, what the stand-in answers (its runs
# after --version --json, in order), and what is expected: the runs' arguments (each after the
# program's name, with the module's site file as FILE), the site file, the result's keys, phrases of
# its message and warnings. A case with a password also proves that the password reached the stand-in
# on standard input of the runs that send, and nowhere else.
CASES = [
    # --- converter_info
    dict(name='a search: every converter, one entry each, its interfaces a list',
         module='converter_info', args=dict(interfaces=['127.0.0.1'], wait=1.5),
         calls=[dict(stdout=[search_row(MAC1, '10.10.0.10'), search_row(MAC2, '10.10.0.11', 'dhcp', '127.0.0.1 10.0.0.2')])],
         runs=[['search', '--interface', '127.0.0.1', '--wait', '1.5', '--json']],
         expect=dict(changed=False, converters=[
             dict(mac=MAC1, mode='static', ip='10.10.0.10', mask='255.255.0.0', gateway='10.10.0.1', name='kt4-01',
                  model='Digi Connect ME', firmware='82000856_K1', interfaces=['127.0.0.1']),
             dict(mac=MAC2, mode='dhcp', ip='10.10.0.11', mask='255.255.0.0', gateway='10.10.0.1', name='kt4-02',
                  model='Digi Connect ME', firmware='82000856_K1', interfaces=['127.0.0.1', '10.0.0.2'])])),
    dict(name='nothing heard is ok, with kt4ctl\'s explanation as a warning; check mode searches too',
         module='converter_info', args=dict(), check=True,
         calls=[dict(status=2, stderr=NO_ONE)],
         runs=[['search', '--json']],
         expect=dict(changed=False, converters=[]),
         warnings=['no converter answered within 3 s', 'the request went out on 127.0.0.1']),
    dict(name='replies lost on the way fail the task, naming the count',
         module='converter_info', args=dict(),
         calls=[dict(status=2, stdout=[search_row(MAC1, '10.10.0.10')], stderr=DROPPED % 9666 + DROPPED_CURE)],
         expect=dict(failed=True, lost=9666), msg=['9666 replies were lost', '1 heard', 'net.core.rmem_max']),
    dict(name='replies that found no room in kt4ctl\'s memory are lost replies too',
         module='converter_info', args=dict(),
         calls=[dict(status=2, stdout=[search_row(MAC1, '10.10.0.10')], stderr=NO_ROOM % 120 + NO_ROOM_CURE)],
         expect=dict(failed=True, lost=120), msg=['120 replies were lost', 'write the list to a file']),
    dict(name='both kinds of loss: their counts summed, both cures named',
         module='converter_info', args=dict(),
         calls=[dict(status=2, stdout=[search_row(MAC1, '10.10.0.10')],
                     stderr=DROPPED_ONE % 1 + DROPPED_CURE + NO_ROOM % 120 + NO_ROOM_CURE)],
         expect=dict(failed=True, lost=121),
         msg=['121 replies were lost', 'dropped 1 reply', 'net.core.rmem_max', '120 replies found no room',
              'write the list to a file']),
    dict(name='replies lost, and kt4ctl names no count: still a failure',
         module='converter_info', args=dict(),
         calls=[dict(status=2, stdout=[search_row(MAC1, '10.10.0.10')], stderr='kt4ctl search: replies were lost\n')],
         expect=dict(failed=True), msg=['replies were lost', 'replies were lost on this host']),
    dict(name='two converters with one MAC: both returned, with a warning naming both addresses',
         module='converter_info', args=dict(),
         calls=[dict(stdout=[search_row(MAC1, '10.10.0.10'), search_row(MAC1, '10.10.0.99'),
                             search_row(MAC2, '10.10.0.11')],
                     stderr='kt4ctl: warning: 2 converters report the IP address 10.10.0.11: x y\n')],
         expect=dict(changed=False), count=3,
         warnings=['2 converters answer with the MAC address 00:40:9d:3a:00:01 (at 10.10.0.10, 10.10.0.99)',
                   'kt4ctl: warning: 2 converters report the IP address 10.10.0.11']),
    dict(name='two converters with one MAC that kt4ctl warns of itself: its warning, not a second one',
         module='converter_info', args=dict(),
         calls=[dict(stdout=[search_row(MAC1, '10.10.0.10'), search_row(MAC1, '10.10.0.99')],
                     stderr=TWINS % (2, MAC1, '10.10.0.10, 10.10.0.99'))],
         expect=dict(changed=False, warnings=[(TWINS % (2, MAC1, '10.10.0.10, 10.10.0.99')).strip()]), count=2),
    dict(name='a search kt4ctl refuses fails with its reason',
         module='converter_info', args=dict(interfaces=['10.9.9.9']),
         calls=[dict(status=64, stderr='kt4ctl search: --interface 10.9.9.9: Cannot assign requested address\n')],
         expect=dict(failed=True), msg=['exit status 64', '--interface 10.9.9.9: Cannot assign requested address']),
    dict(name='a line that is not JSON fails the task',
         module='converter_info', args=dict(),
         calls=[dict(stdout=['MAC  MODE'])],
         expect=dict(failed=True), msg=['kt4ctl search printed a line that is not a JSON object: "MAC  MODE"']),
    # --- the interface version
    dict(name='a kt4ctl without an interface version is too old',
         module='converter_info', args=dict(), version='kt4ctl 0.9', calls=[], runs=[],
         expect=dict(failed=True), msg=['is too old for this collection', 'printed "kt4ctl 0.9"',
                                        'interface version 1 or later']),
    dict(name='an interface version below the one needed',
         module='restart', args=dict(macs=[MAC1], password=PASSWORD),
         version='{"program":"kt4ctl","version":"0.9","interface":0}', calls=[], runs=[],
         expect=dict(failed=True), msg=['(version 0.9) has interface version 0', 'interface version 1 or later']),
    dict(name='a missing kt4ctl says where it looked and what is needed',
         module='converter_info', args=dict(executable='/nonexistent/kt4ctl'), calls=None,
         expect=dict(failed=True), msg=['kt4ctl is not at /nonexistent/kt4ctl', 'install the kt4config package']),
    # --- converter
    dict(name='check mode with diff: the plan, nothing sent, no password asked for',
         module='converter', args=dict(converters=WANTED, interfaces=['127.0.0.1'], password=PASSWORD, restart=True),
         check=True, diff=True,
         calls=[dict(stdout=PLAN)],
         runs=[['apply', 'FILE', '--interface', '127.0.0.1', '--dry-run', '--json']], file=WANTED_FILE,
         expect=dict(changed=True, results=[
             dict(mac=MAC1, result='change', message='differs: ip', restart=None,
                  before=dict(mode='static', ip='10.10.0.10', mask='255.255.0.0', gateway='10.10.0.1'),
                  after=dict(mode='static', ip='10.10.0.50', mask='255.255.0.0', gateway='10.10.0.1')),
             dict(mac=MAC2, result='change', message='differs: mode', restart=None,
                  before=dict(mode='static', ip='10.10.0.11', mask='255.255.0.0', gateway='10.10.0.1'),
                  after=dict(mode='dhcp', ip=None, mask=None, gateway=None)),
             dict(mac=MAC3, result='unchanged', message='it reports these settings already', restart=None,
                  before=dict(mode='static', ip='10.10.0.12', mask='255.255.0.0', gateway='0.0.0.0'),
                  after=dict(mode='static', ip='10.10.0.12', mask='255.255.0.0', gateway='0.0.0.0'))],
             diff=[dict(before_header='00:40:9d:3a:00:01 (reported)', after_header='00:40:9d:3a:00:01 (wanted)',
                        before='mode: static\nip: 10.10.0.10\nmask: 255.255.0.0\ngateway: 10.10.0.1\n',
                        after='mode: static\nip: 10.10.0.50\nmask: 255.255.0.0\ngateway: 10.10.0.1\n'),
                   dict(before_header='00:40:9d:3a:00:02 (reported)', after_header='00:40:9d:3a:00:02 (wanted)',
                        before='mode: static\nip: 10.10.0.11\nmask: 255.255.0.0\ngateway: 10.10.0.1\n',
                        after='mode: dhcp\n')])),
    dict(name='a run sends what differs and restarts what took it, the password on standard input',
         module='converter', args=dict(converters=WANTED, interfaces=['127.0.0.1'], password=PASSWORD, restart=True,
                                       force=True, wait=2),
         calls=[dict(stdout=APPLIED),
                dict(stdout=[result_row(MAC2, 'done', 'answering again'), result_row(MAC1, 'done', 'answering again')])],
         runs=[['apply', 'FILE', '--force', '--interface', '127.0.0.1', '--wait', '2'] + SECRET_ARGS,
               ['reboot', MAC1, MAC2, '--wait', '--interface', '127.0.0.1'] + SECRET_ARGS],
         file=WANTED_FILE,
         expect=dict(changed=True), results=[(MAC1, 'done', 'done'), (MAC2, 'done', 'done'), (MAC3, 'unchanged', None)]),
    dict(name='a second run finds nothing to send: ok, and nothing restarted',
         module='converter', args=dict(converters=WANTED[:1], password=PASSWORD, restart=True),
         calls=[dict(stdout=[dict(PLAN[0], result='unchanged', current=STATIC_50)])],
         runs=[['apply', 'FILE'] + SECRET_ARGS],
         expect=dict(changed=False), results=[(MAC1, 'unchanged', None)]),
    dict(name='a wrong password: the refusal named, nothing restarted, the task failed',
         module='converter', args=dict(converters=WANTED, password='zgadnij-29', restart=True),
         calls=[dict(status=1, stdout=[PLAN[2], dict(PLAN[0], result='refused',
                                                     message='refused by the converter: Authentication Failure'),
                                       dict(PLAN[1], result='refused',
                                            message='refused by the converter: Authentication Failure')],
                     stderr='kt4ctl apply: 3 rows: 1 unchanged, 2 refused\n')],
         runs=[['apply', 'FILE'] + SECRET_ARGS],
         expect=dict(failed=True, changed=False),
         msg=['was not reached', 'converters[0] (00:40:9d:3a:00:01): refused (refused by the converter: '
              'Authentication Failure)', 'converters[1] (00:40:9d:3a:00:02): refused']),
    dict(name='without a password only the plan runs, and a change asks for one',
         module='converter', args=dict(converters=WANTED),
         calls=[dict(stdout=PLAN)],
         runs=[['apply', 'FILE', '--dry-run', '--json']],
         expect=dict(failed=True, changed=False),
         msg=['a password is needed: 2 converters differ from the wanted state: converters[0] (00:40:9d:3a:00:01), '
              'converters[1] (00:40:9d:3a:00:02)']),
    dict(name='without a password and nothing to send: ok',
         module='converter', args=dict(converters=WANTED[2:]),
         calls=[dict(stdout=[dict(PLAN[2], line=2)])],
         runs=[['apply', 'FILE', '--dry-run', '--json']],
         expect=dict(changed=False), results=[(MAC3, 'unchanged', None)]),
    dict(name='an invalid wanted state fails before kt4ctl runs, naming each entry and rule',
         module='converter',
         args=dict(converters=[dict(mac=MAC1, mode='static', ip='10.0.0.5'), dict(mac='00-40-9d-3a-00-01', mode='dhcp'),
                               dict(mac=1020304050, mode='dhcp'), dict(mode='dhcp'),
                               dict(mac=MAC2, mode='static', ip=10, mask='255.0.0.0'),
                               dict(mac=MAC3, mode='bridge', address='10.0.0.7')],
                   password=PASSWORD),
         calls=None,
         expect=dict(failed=True, changed=False, results=[]),
         msg=['nothing was sent', 'converters[0] (00:40:9d:3a:00:01): mask is missing (a static address needs ip and mask)',
              'converters[1] (00:40:9d:3a:00:01): converters[0] has this MAC address already',
              'converters[2]: mac not a MAC address: 1020304050, a number (quote MAC addresses in YAML)',
              'converters[3]: mac is missing',
              'converters[4] (00:40:9d:3a:00:02): ip must be an address such as 192.168.1.20, not 10',
              'converters[5] (00:40:9d:3a:00:03): unknown key address',
              'converters[5] (00:40:9d:3a:00:03): mode "bridge" is neither static nor dhcp']),
    dict(name='addresses kt4ctl refuses: invalid rows, named as entries, nothing sent',
         module='converter', args=dict(converters=WANTED[:2], password=PASSWORD),
         calls=[dict(status=64, stdout=[apply_row(2, MAC1, 'invalid', 'ip 127.0.0.5: addresses in 127.0.0.0/8 are '
                                                  'loopback addresses')],
                     stderr='kt4ctl apply: /tmp/x/wanted.csv line 2: ip 127.0.0.5: ...\n')],
         runs=[['apply', 'FILE'] + SECRET_ARGS],
         expect=dict(failed=True, changed=False),
         msg=['the wanted state is invalid, so nothing was sent: converters[0] (00:40:9d:3a:00:01): ip 127.0.0.5: '
              'addresses in 127.0.0.0/8 are loopback addresses']),
    dict(name='two converters answer with one MAC: kt4ctl calls the row invalid, and nothing is sent',
         module='converter', args=dict(converters=WANTED[:1], password=PASSWORD),
         calls=[dict(status=64, stdout=[apply_row(2, MAC1, 'invalid', 'two converters answer with this MAC: a '
                                                  'request would reach both')])],
         runs=[['apply', 'FILE'] + SECRET_ARGS],
         expect=dict(failed=True, changed=False),
         msg=['nothing was sent: converters[0] (00:40:9d:3a:00:01): two converters answer with this MAC']),
    dict(name='a converter not found fails the task, the others still done',
         module='converter', args=dict(converters=WANTED[:2], password=PASSWORD),
         calls=[dict(status=2, stdout=[APPLIED[1], dict(PLAN[1], result='not found', current=None,
                                                        message='no converter with this MAC answered the search')])],
         runs=[['apply', 'FILE'] + SECRET_ARGS],
         expect=dict(failed=True, changed=True),
         msg=['converters[1] (00:40:9d:3a:00:02): not found (no converter with this MAC answered the search)'],
         results=[(MAC1, 'done', None), (MAC2, 'not found', None)]),
    dict(name='a restart that does not come back fails the task, naming it',
         module='converter', args=dict(converters=WANTED[:2], password=PASSWORD, restart=True),
         calls=[dict(stdout=APPLIED[1:]), dict(status=2, stdout=[
             result_row(MAC1, 'done', 'answering again'),
             result_row(MAC2, 'not-back', 'did not answer again after 41 queries')])],
         runs=[['apply', 'FILE'] + SECRET_ARGS, ['reboot', MAC1, MAC2, '--wait'] + SECRET_ARGS],
         expect=dict(failed=True, changed=True),
         msg=['converters[1] (00:40:9d:3a:00:02) took the change, but its restart ended not-back (did not answer again '
              'after 41 queries)'],
         results=[(MAC1, 'done', 'done'), (MAC2, 'done', 'not-back')]),
    dict(name='rows that all succeeded and an exit status that says otherwise: a failure',
         module='converter', args=dict(converters=WANTED[2:], password=PASSWORD),
         calls=[dict(status=2, stdout=[dict(PLAN[2], line=2)], stderr='kt4ctl apply: something else went wrong\n')],
         runs=[['apply', 'FILE'] + SECRET_ARGS],
         expect=dict(failed=True), msg=['kt4ctl apply ended with exit status 2: kt4ctl apply: something else went wrong']),
    dict(name='a site file on the host: given to kt4ctl as it is, its rows named by line',
         module='converter', args=dict(src='/srv/site.csv', password=PASSWORD),
         calls=[dict(status=1, stdout=[dict(PLAN[0], line=5, result='refused', message='refused by the converter: x')])],
         runs=[['apply', '/srv/site.csv'] + SECRET_ARGS],
         expect=dict(failed=True, changed=False, results=[dict(
             mac=MAC1, line=5, result='refused', message='refused by the converter: x',
             before=dict(mode='static', ip='10.10.0.10', mask='255.255.0.0', gateway='10.10.0.1'),
             after=dict(mode='static', ip='10.10.0.50', mask='255.255.0.0', gateway='10.10.0.1'))]),
         msg=['/srv/site.csv line 5: refused (refused by the converter: x)']),
    dict(name='a site file kt4ctl cannot read',
         module='converter', args=dict(src='/srv/missing.csv'),
         calls=[dict(status=64, stderr='kt4ctl apply: cannot read /srv/missing.csv: No such file or directory\n')],
         runs=[['apply', '/srv/missing.csv', '--dry-run', '--json']],
         expect=dict(failed=True), msg=['cannot read /srv/missing.csv: No such file or directory']),
    dict(name='a password kt4ctl could not read whole fails before anything runs',
         module='converter', args=dict(converters=WANTED, password='two\nlines'), calls=None,
         expect=dict(failed=True), msg=['the password holds a line break']),
    # --- restart
    dict(name='restarts followed, the password on standard input',
         module='restart', args=dict(macs=['00-40-9D-3A-00-02', MAC1], follow=True, password=PASSWORD,
                                     interfaces=['127.0.0.1']),
         calls=[dict(stdout=[result_row(MAC1, 'done', 'answering again'), result_row(MAC2, 'done', 'answering again')])],
         runs=[['reboot', MAC2, MAC1, '--wait', '--interface', '127.0.0.1'] + SECRET_ARGS],
         expect=dict(changed=True, results=[dict(mac=MAC2, result='done', message='answering again'),
                                            dict(mac=MAC1, result='done', message='answering again')])),
    dict(name='a password with the line end of a typed vault reaches kt4ctl as its one line',
         module='restart', args=dict(macs=[MAC1], password=PASSWORD + '\r\n'), sent=PASSWORD,
         calls=[dict(stdout=[result_row(MAC1, 'done', 'restarting')])],
         runs=[['reboot', MAC1] + SECRET_ARGS],
         expect=dict(changed=True)),
    dict(name='a refused restart fails, naming it; the accepted one changed',
         module='restart', args=dict(macs=[MAC1, MAC2], password=PASSWORD),
         calls=[dict(status=1, stdout=[result_row(MAC1, 'done', 'restarting'),
                                       result_row(MAC2, 'refused', 'refused by the converter: Authentication Failure')])],
         runs=[['reboot', MAC1, MAC2] + SECRET_ARGS],
         expect=dict(failed=True, changed=True),
         msg=['00:40:9d:3a:00:02: refused (refused by the converter: Authentication Failure)']),
    dict(name='check mode restarts nothing: it asks which converters answer',
         module='restart', args=dict(macs=[MAC1, MAC2]), check=True,
         calls=[dict(status=2, stdout=[dict(result_row(MAC1, 'done'), ip='10.10.0.10'),
                                       dict(result_row(MAC2, 'no-reply', 'no reply from 00:40:9d:3a:00:02'), ip=None)])],
         runs=[['info', MAC1, MAC2, '--json']],
         expect=dict(failed=True, changed=True),
         msg=['00:40:9d:3a:00:02: no-reply (no reply from 00:40:9d:3a:00:02)']),
    dict(name='check mode with one MAC: kt4ctl info prints its record',
         module='restart', args=dict(macs=[MAC1]), check=True,
         calls=[dict(stdout=[dict(mac=MAC1, ip='10.10.0.10', dhcp=False)])],
         runs=[['info', MAC1, '--json']],
         expect=dict(changed=True, results=[dict(mac=MAC1, result='change', message='answers; it would be restarted')])),
    dict(name='check mode: a MAC that kt4ctl refuses (two converters answer with it) fails with its reason',
         module='restart', args=dict(macs=[MAC1]), check=True,
         calls=[dict(status=64, stderr='kt4ctl info: two converters answer with 00:40:9d:3a:00:01\n')],
         runs=[['info', MAC1, '--json']],
         expect=dict(failed=True, changed=False),
         msg=['kt4ctl info ended with exit status 64: kt4ctl info: two converters answer with 00:40:9d:3a:00:01']),
    dict(name='a MAC twice, or not one, and no password: nothing runs',
         module='restart', args=dict(macs=[MAC1, '00-40-9D-3A-00-01', 'hall-3']), calls=None,
         expect=dict(failed=True, changed=False),
         msg=['macs[1]: 00:40:9d:3a:00:01 is macs[0] again', 'macs[2]: not a MAC address: "hall-3"',
              'a password is needed']),
]


class ModulesTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix='kt4-modules-test-')
        self.addCleanup(shutil.rmtree, self.scratch)

    def run_case(self, case):
        from ansible.module_utils import basic
        from ansible.module_utils.common import warnings
        log = os.path.join(self.scratch, 'runs.jsonl')
        open(log, 'w').close()
        scenario = os.path.join(self.scratch, 'scenario.json')
        with open(scenario, 'w') as out:
            answers = dict(log=log, calls=case.get('calls') or [])
            if 'version' in case:
                answers['version'] = case['version']
            json.dump(answers, out)
        tmpdir = tempfile.mkdtemp(dir=self.scratch)
        args = dict(case['args'])
        args.setdefault('executable', STAND_IN)
        args.update(_ansible_check_mode=case.get('check', False), _ansible_diff=case.get('diff', False),
                    _ansible_tmpdir=tmpdir, _ansible_remote_tmp=tmpdir, _ansible_keep_remote_files=True)
        basic._ANSIBLE_ARGS = json.dumps({'ANSIBLE_MODULE_ARGS': args}).encode()
        warnings._global_warnings[:] = []
        module = importlib.import_module('ansible_collections.kt4.converters.plugins.modules.' + case['module'])
        printed = io.StringIO()
        environ = dict(os.environ)
        os.environ.update(KT4_STAND_IN=scenario, KT4_PASSWORD='from-the-environment', LANGUAGE='pl', LC_ALL='C')
        try:
            with contextlib.redirect_stdout(printed):
                with self.assertRaises(SystemExit):
                    module.main()
        finally:
            os.environ.clear()
            os.environ.update(environ)
        result = json.loads(printed.getvalue())
        with open(log) as lines:
            runs = [json.loads(line) for line in lines if line.strip()]
        return result, runs, tmpdir

    def check_case(self, case):
        result, runs, tmpdir = self.run_case(case)
        expect = case['expect']
        context = json.dumps(result, indent=1)
        self.assertEqual(result.get('failed', False), expect.get('failed', False), context)
        for key, value in expect.items():
            if key != 'failed':
                self.assertEqual(result.get(key), value, key + ' in ' + context)
        for phrase in case.get('msg', []):
            self.assertIn(phrase, result.get('msg', ''))
        for phrase in case.get('warnings', []):
            self.assertTrue(any(phrase in warning for warning in result.get('warnings', [])),
                            '%r in no warning of %s' % (phrase, context))
        if 'count' in case:
            self.assertEqual(len(result['converters']), case['count'], context)
        for mac, word, restart in case.get('results', []):
            found = [entry for entry in result['results'] if entry['mac'] == mac]
            self.assertEqual(len(found), 1, context)
            self.assertEqual(found[0]['result'], word, context)
            self.assertEqual(found[0].get('restart'), restart, context)

        # kt4ctl: asked for its interface version first, then run as the case says.
        if case.get('calls') is None:
            self.assertEqual(runs, [], 'nothing runs before the arguments are checked')
            return
        self.assertEqual(runs[0]['args'], ['--version', '--json'])
        runs = runs[1:]
        site = os.path.join(tmpdir, 'wanted.csv')
        if 'runs' in case:
            self.assertEqual([[site == arg and 'FILE' or arg for arg in run['args']] for run in runs], case['runs'])
        if 'file' in case:
            self.assertEqual(runs[0]['file'], case['file'])
        password = case['args'].get('password')
        sent = case.get('sent', password)
        for run in runs:
            # Always in English, whatever the host's locale; the password from standard input or from nowhere.
            self.assertEqual(run['env'], ENGLISH, run['args'])
            sends = '--password-file' in run['args']
            self.assertEqual(run['stdin'], sent + '\n' if sends else '', run['args'])
            self.assertEqual(sends, password is not None and not case.get('check') and run['args'][0] != 'info'
                             and '--dry-run' not in run['args'], run['args'])
            if password:
                self.assertFalse(any(sent in arg for arg in run['args']), run['args'])
                self.assertFalse(any(sent in value for value in run['environ_values']))
                self.assertNotIn(sent, run.get('file', ''))
        if password:
            self.assertNotIn(sent, json.dumps(result))


def source_texts(path):
    """The texts of a C++ file's string literals, adjacent literals joined as the compiler joins them."""
    with open(os.path.join(SOURCE, path), encoding='utf-8') as source:
        code = source.read()
    texts, previous_end = [], None
    for literal in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', code):
        text = re.sub(r'\\(.)', lambda escape: {'n': '\n', 't': '\t'}.get(escape.group(1), escape.group(1)),
                      literal.group(1))
        if previous_end is not None and not code[previous_end:literal.start()].strip():
            texts[-1] += text
        else:
            texts.append(text)
        previous_end = literal.end()
    return texts


def english_catalog():
    """po/en.po's entries: (msgid, msgid_plural or None, [its translations])."""
    entries, entry, field = [], None, None
    with open(os.path.join(SOURCE, 'po', 'en.po'), encoding='utf-8') as catalog:
        for line in catalog:
            keyword = re.match(r'^(msgid|msgid_plural|msgstr(?:\[\d+\])?) "(.*)"\s*$', line)
            text = keyword.group(2) if keyword else line.strip()[1:-1] if line.startswith('"') else None
            if text is None:
                field = None
                continue
            text = re.sub(r'\\(.)', lambda escape: {'n': '\n', 't': '\t'}.get(escape.group(1), escape.group(1)),
                          text)
            if keyword:
                field = keyword.group(1)
                if field == 'msgid':
                    entry = dict(msgid='', msgid_plural=None, msgstr=[])
                    entries.append(entry)
                if field == 'msgid_plural':
                    entry['msgid_plural'] = ''
                if field.startswith('msgstr'):
                    entry['msgstr'].append('')
            if field == 'msgid':
                entry['msgid'] += text
            elif field == 'msgid_plural':
                entry['msgid_plural'] += text
            elif field and field.startswith('msgstr'):
                entry['msgstr'][-1] += text
    return entries


class StandInTextsTest(unittest.TestCase):
    """The stand-in prints what the real kt4ctl prints: each of its texts is one that kt4ctl's source
    holds, and that the English catalog, which the modules run kt4ctl under, leaves as it is."""

    def test_the_stand_ins_texts_are_kt4ctls(self):
        catalog = english_catalog()
        for text, (path, plural) in KT4CTL_TEXTS.items():
            self.assertTrue(text in source_texts(path), 'the stand-in\'s %r is no longer in %s' % (text, path))
            if plural:
                # The singular and the plural msgid both name a counted text; English has two forms.
                entries = [entry for entry in catalog if text in (entry['msgid'], entry['msgid_plural'])]
                self.assertEqual(len(entries), 1, text)
                form = 0 if entries[0]['msgid'] == text else 1
                self.assertEqual(entries[0]['msgstr'][form], text)
            else:
                entries = [entry for entry in catalog if entry['msgid'] == text]
                self.assertEqual([entry['msgstr'] for entry in entries], [[text]])


def make_test(case):
    def test(self):
        self.check_case(case)
    test.__doc__ = case['name']
    return test


for number, entry in enumerate(CASES):
    setattr(ModulesTest, 'test_%02d_%s' % (number, entry['module']), make_test(entry))


if __name__ == '__main__':
    sys.path.insert(0, os.path.abspath(sys.argv.pop(1)))
    unittest.main(verbosity=2)
