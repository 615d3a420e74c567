#!/usr/bin/python3
# A stand-in for kt4ctl in the modules' tests: it records how it was run and answers as its scenario says.
#
# KT4_STAND_IN names a JSON file: {"log": PATH, "version": LINE, "calls": [{"stdout": [LINE...],
# "stderr": TEXT, "status": N}, ...]}. `--version --json` prints "version" (kt4ctl's own line when it
# is not given); every other run takes the next entry of "calls". Each run appends one JSON line to
# "log": its arguments, its standard input, the locale and password variables it got, and the content
# of the file that `apply` was given.
import json
import os
import sys

KEPT_VARIABLES = ('LC_ALL', 'LC_MESSAGES', 'LANG', 'LANGUAGE', 'KT4_PASSWORD')


def main():
    with open(os.environ['KT4_STAND_IN']) as scenario_file:
        scenario = json.load(scenario_file)
    args = sys.argv[1:]
    record = dict(args=args, stdin=sys.stdin.read() if not sys.stdin.closed else '',
                  env=dict((name, os.environ[name]) for name in KEPT_VARIABLES if name in os.environ),
                  environ_values=sorted(os.environ.values()))
    if args[:1] == ['apply'] and len(args) > 1 and os.path.exists(args[1]):
        with open(args[1]) as site:
            record['file'] = site.read()
    with open(scenario['log'], 'a') as log:
        log.write(json.dumps(record) + '\n')
    if args == ['--version', '--json']:
        print(scenario.get('version', '{"program":"kt4ctl","version":"1.0","interface":1}'))
        return 0
    with open(scenario['log']) as log:
        runs = [json.loads(line) for line in log if line.strip()]
    index = sum(1 for run in runs if run['args'] != ['--version', '--json']) - 1
    calls = scenario['calls']
    if index >= len(calls):
        sys.stderr.write('stand-in kt4ctl: run %d is not in the scenario: %s\n' % (index + 1, args))
        return 99
    call = calls[index]
    for line in call.get('stdout', []):
        print(line if isinstance(line, str) else json.dumps(line))
    sys.stderr.write(call.get('stderr', ''))
    return call.get('status', 0)


if __name__ == '__main__':
    sys.exit(main())
