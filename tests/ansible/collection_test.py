#!/usr/bin/python3
# The collection kt4.converters as Ansible's own tools read it: its version is the project's with a patch
# number; ansible-doc renders each module's documentation, examples and return values without a warning;
# the README's example files are those of ansible/examples, and ansible-playbook --syntax-check takes
# them.
#   collection_test.py SOURCE_DIR PROJECT_VERSION
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

SOURCE = None
PROJECT_VERSION = None
MODULES = ('converter_info', 'converter', 'restart')


def collection_dir():
    return os.path.join(SOURCE, 'ansible', 'ansible_collections', 'kt4', 'converters')


class CollectionTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        # Ansible's own files of the run (its temporary folder) stay in a folder of the test's.
        home = tempfile.mkdtemp(prefix='kt4-collection-test-')
        self.addCleanup(shutil.rmtree, home)
        self.env = dict(os.environ, ANSIBLE_HOME=home, ANSIBLE_LOCAL_TEMP=os.path.join(home, 'tmp'),
                        ANSIBLE_COLLECTIONS_PATH=os.path.join(SOURCE, 'ansible'), ANSIBLE_NOCOLOR='1')
        self.env.pop('ANSIBLE_CONFIG', None)

    def ansible(self, *args, **kwargs):
        return subprocess.run(list(args), env=kwargs.pop('env', self.env), capture_output=True, text=True, **kwargs)

    def test_version_is_the_projects_with_a_patch_number(self):
        with open(os.path.join(collection_dir(), 'galaxy.yml')) as galaxy:
            version = yaml.safe_load(galaxy)['version']
        parts = PROJECT_VERSION.split('.')
        wanted = '.'.join(parts + ['0'] * (3 - len(parts)))
        self.assertEqual(version, wanted, 'galaxy.yml names version %s; the project (CMakeLists.txt) is %s'
                         % (version, PROJECT_VERSION))

    def test_each_module_renders_in_ansible_doc_without_a_warning(self):
        for module in MODULES:
            name = 'kt4.converters.' + module
            with self.subTest(module=module):
                shown = self.ansible('ansible-doc', name)
                self.assertEqual((shown.returncode, shown.stderr), (0, ''))
                self.assertIn('> ' + name.upper(), shown.stdout)
                for heading in ('OPTIONS', 'EXAMPLES:', 'RETURN VALUES:', 'REQUIREMENTS:'):
                    self.assertIn(heading, shown.stdout)
                described = self.ansible('ansible-doc', '--json', name)
                self.assertEqual((described.returncode, described.stderr), (0, ''))
                doc = json.loads(described.stdout)[name]
                self.assertTrue(doc['doc']['short_description'] and doc['examples'] and doc['return'])
                for option in doc['doc']['options'].values():
                    self.assertTrue(option.get('description') and option.get('type'), option)
                if module != 'converter_info':
                    self.assertIn('standard input', ' '.join(doc['doc']['options']['password']['description']))
        listed = self.ansible('ansible-doc', '--list', 'kt4.converters')
        self.assertEqual(sorted(re.findall(r'^kt4\.converters\.(\w+)', listed.stdout, re.M)), sorted(MODULES))

    def test_the_readmes_example_is_the_examples_folder(self):
        with open(os.path.join(SOURCE, 'README.md')) as readme:
            text = readme.read()
        section = text[text.index('\n## Many sites with Ansible\n'):]
        section = section[:section.index('\n## ', 1)]
        blocks = re.findall(r'<!-- (ansible/examples/\S+) -->\n```[a-z]*\n(.*?)```', section, re.S)
        self.assertEqual(sorted(path for path, _ in blocks),
                         ['ansible/examples/host_vars/hall.yml', 'ansible/examples/inventory.yml',
                          'ansible/examples/kt4sim.yml', 'ansible/examples/site.yml'])
        for path, block in blocks:
            with open(os.path.join(SOURCE, path)) as example:
                self.assertEqual(block, example.read(), path)

    def test_the_readmes_playbook_passes_the_syntax_check(self):
        # A copy of ansible/, without a vault that a try-out of the README may have left there: the
        # README runs the playbook in examples/, whose ansible.cfg finds the collection beside it.
        copy = os.path.join(self.env['ANSIBLE_HOME'], 'ansible')
        shutil.copytree(os.path.join(SOURCE, 'ansible'), copy,
                        ignore=shutil.ignore_patterns('vault.yml', '__pycache__'))
        examples = os.path.join(copy, 'examples')
        env = dict(self.env, ANSIBLE_CONFIG=os.path.join(examples, 'ansible.cfg'))
        env.pop('ANSIBLE_COLLECTIONS_PATH')
        for inventory in ('inventory.yml', 'kt4sim.yml'):
            with self.subTest(inventory=inventory):
                checked = self.ansible('ansible-playbook', '--syntax-check', '-i', inventory, 'site.yml', cwd=examples,
                                       env=env)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertNotIn('WARNING', checked.stdout + checked.stderr)


if __name__ == '__main__':
    SOURCE = os.path.abspath(sys.argv.pop(1))
    PROJECT_VERSION = sys.argv.pop(1)
    unittest.main(verbosity=2)
