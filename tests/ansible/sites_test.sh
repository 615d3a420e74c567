#!/usr/bin/env bash
# Three sites driven from one place, as an integrator does it: each site is a network namespace of its own
# with an SSH server (a host key made for the run) and simulated converters (kt4sim) on its loopback; a
# control namespace reaches them only over SSH, through a veth pair each, and runs one playbook with
# ansible-playbook (the README's site.yml, and a play that checks what each site found):
#   1. --check --diff: the plan and the diff, and no simulator receives a configuration or a restart;
#      each site's search finds its own converters and only those;
#   2. the real run changes what differs and restarts it, and nothing else;
#   3. a second run is changed=0 everywhere and sends nothing;
#   4. with a wrong password for one site (and a change there) that site's task fails naming the refusal,
#      the others stay ok; no password appears in any output, at -vvv either.
# Needs root (network namespaces, an SSH server); without them it is skipped (exit status 77), and the
# reason is printed. Everything it starts is ended by its process id, and its namespaces are deleted, on
# every way out. KT4_SITES_TEST_KEEP=DIR keeps a copy of the run's files (outputs, logs) in DIR.
#   sites_test.sh SOURCE_DIR KT4CTL KT4SIM
set -euo pipefail
source_dir="$1"
kt4ctl="$2"
kt4sim="$3"
skip() {
  echo "sites test: SKIPPED: $*"
  exit 77
}
fail() {
  echo "sites test: FAILED: $*" >&2
  exit 1
}

for tool in ip ssh ssh-keygen ansible-playbook; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/bootstrap.sh installs it)"
done
sshd=/usr/sbin/sshd
[ -x "$sshd" ] || fail "$sshd is missing (scripts/bootstrap.sh installs openssh-server)"
[ "$(id -u)" -eq 0 ] || skip "network namespaces and SSH servers of its own need root"

work="$(mktemp -d /tmp/kt4-sites-test-XXXXXX)"
chmod 755 "$work"
tag="k$$"  # namespace and link names: short (a link name has at most 15 bytes) and this run's own
control="${tag}c"
pids=()
namespaces=()
playbook_group=""  # a running ansible-playbook: a process group of its own, with its workers and ssh clients
cleanup() {
  local pid
  if [ -n "$playbook_group" ]; then
    kill -TERM -- "-$playbook_group" 2>/dev/null || true
    wait "$playbook_group" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  # What still runs in the run's namespaces came from it too: an SSH session, its module and kt4ctl. They
  # are ended and waited for, so that none writes into the run's folder once it is removed.
  local left
  for _ in $(seq 100); do
    left=""
    for namespace in "${namespaces[@]}"; do
      left+=" $(ip netns pids "$namespace" 2>/dev/null | tr '\n' ' ')"
    done
    [ -n "${left// /}" ] || break
    for pid in $left; do
      kill -TERM "$pid" 2>/dev/null || true
    done
    sleep 0.1
  done
  for namespace in "${namespaces[@]}"; do
    ip netns delete "$namespace" 2>/dev/null || true
  done
  if [ -n "${KT4_SITES_TEST_KEEP:-}" ]; then
    mkdir -p "$KT4_SITES_TEST_KEEP" && cp -r "$work"/. "$KT4_SITES_TEST_KEEP"/ || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip netns add "$control" 2>"$work/netns.err" || skip "no network namespace can be made here: $(cat "$work/netns.err")"
namespaces+=("$control")
ip -n "$control" link set lo up

# The run's keys: the control node's, and each site's host key, which the control node knows beforehand.
ssh-keygen -q -t ed25519 -N '' -C kt4-sites-test -f "$work/id" >/dev/null
: >"$work/known_hosts"
passwords=(unused pw-hall-7Qx2 pw-plant-4Vz9 pw-substation-2Kd5)
wrong_password=wrong-8Hs3
for site in 1 2 3; do
  namespace="${tag}s$site"
  ip netns add "$namespace"
  namespaces+=("$namespace")
  ip -n "$namespace" link set lo up
  # The veth pair is made inside the namespaces: nothing of it ever exists in this machine's own.
  ip -n "$control" link add "${tag}c$site" type veth peer name "${tag}s$site" netns "$namespace"
  ip -n "$control" addr add "10.29.$site.1/24" dev "${tag}c$site"
  ip -n "$control" link set "${tag}c$site" up
  ip -n "$namespace" addr add "10.29.$site.2/24" dev "${tag}s$site"
  ip -n "$namespace" link set "${tag}s$site" up

  dir="$work/site$site"
  mkdir -p "$dir/cache" "$dir/state"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key" >/dev/null
  echo "10.29.$site.2 $(cut -d ' ' -f 1,2 "$dir/host_key.pub")" >>"$work/known_hosts"
  cat >"$dir/sshd_config" <<EOF
ListenAddress 10.29.$site.2
HostKey $dir/host_key
AuthorizedKeysFile $work/id.pub
PidFile none
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
# kt4ctl keeps its list of MAC addresses in the cache folder and its journal of changes in the state
# folder: the run's own, not root's.
SetEnv XDG_CACHE_HOME=$dir/cache XDG_STATE_HOME=$dir/state
EOF
  # sshd's privilege separation folder, which its service makes at boot.
  mkdir -p /run/sshd
  ip netns exec "$namespace" "$sshd" -D -e -f "$dir/sshd_config" >"$dir/sshd.log" 2>&1 &
  pids+=($!)

  # Two converters per site, their MACs and addresses the site's own; the password of the site.
  ip netns exec "$namespace" "$kt4sim" --verbose --reboot-silence 0 \
    --converter "mac=00:40:9d:29:0$site:01,ip=10.10.$site.10,mask=255.255.0.0,gateway=10.10.$site.1,name=site$site-a,password=${passwords[$site]}" \
    --converter "mac=00:40:9d:29:0$site:02,ip=10.10.$site.11,mask=255.255.0.0,gateway=10.10.$site.1,name=site$site-b,password=${passwords[$site]}" \
    >"$dir/kt4sim.out" 2>"$dir/kt4sim.log" &
  pids+=($!)
done

# Liveness only: each is up within moments.
wait_for() {
  local what="$1" file="$2" text="$3"
  for _ in $(seq 200); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$what did not start within 20 s: $(cat "$file")"
}
for site in 1 2 3; do
  wait_for "kt4sim of site $site" "$work/site$site/kt4sim.out" "^kt4sim: ready"
  wait_for "sshd of site $site" "$work/site$site/sshd.log" "Server listening on 10.29.$site.2"
done

# The playbook: the README's site.yml (a copy, so that no vars of the examples folder come with it), then
# a play that checks what each site's search found.
cp "$source_dir/ansible/examples/site.yml" "$work/site.yml"
cat >"$work/playbook.yml" <<'EOF'
- ansible.builtin.import_playbook: site.yml

- name: Each site found its own converters, and only those
  hosts: sites
  gather_facts: false
  tasks:
    - name: Their MAC addresses
      ansible.builtin.assert:
        that: (found.converters | map(attribute='mac') | sort) == (kt4_site_macs | sort)
        quiet: true
EOF
mkdir -m 700 "$work/remote-tmp"
cat >"$work/ansible.cfg" <<EOF
[defaults]
collections_path = $source_dir/ansible
home = $work/ansible-home
local_tmp = $work/ansible-home/tmp
remote_tmp = $work/remote-tmp
forks = 3
[ssh_connection]
pipelining = True
ssh_args = -o ControlMaster=no -o ControlPath=none -o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes
EOF
# The wanted state: site 1 gets another address for its first converter, site 2 DHCP for its second,
# site 3 keeps what it has. With `wrong`, site 3 wants a change too, with a wrong password.
write_inventory() {
  local wrong="$1" site
  {
    echo "sites:"
    echo "  vars:"
    echo "    ansible_user: root"
    echo "    ansible_ssh_private_key_file: $work/id"
    echo "    ansible_python_interpreter: /usr/bin/python3"
    echo "    kt4_interfaces: [127.0.0.1]"
    echo "    kt4_wait: 2"
    echo "    kt4_executable: $kt4ctl"
    echo "  hosts:"
    for site in 1 2 3; do
      local first="static, ip: 10.10.$site.10" second="static, ip: 10.10.$site.11" password="${passwords[$site]}"
      local addresses="mask: 255.255.0.0, gateway: 10.10.$site.1"
      [ "$site" = 1 ] && first="static, ip: 10.10.1.50"
      [ "$site" = 2 ] && second="dhcp"
      if [ "$site" = 3 ] && [ "$wrong" = wrong ]; then
        first="static, ip: 10.10.3.50"
        password="$wrong_password"
      fi
      echo "    site$site:"
      echo "      ansible_host: 10.29.$site.2"
      echo "      kt4_password: $password"
      echo "      kt4_site_macs: ['00:40:9d:29:0$site:01', '00:40:9d:29:0$site:02']"
      echo "      kt4_converters:"
      echo "        - {mac: '00:40:9d:29:0$site:01', mode: $first, $addresses}"
      echo "        - {mac: '00:40:9d:29:0$site:02', mode: $second, $addresses}"
    done
  } >"$work/inventory.yml"
}

# The requests each site's simulator has received so far that change something.
changes_heard() {
  grep -E "request from .*: (static configuration|DHCP configuration|reboot) request" "$work/site$1/kt4sim.log" || true
}
run=0
playbook() {
  run=$((run + 1))
  local status=0
  # In the background, so that a signal to this script is handled at once (bash waits for a foreground
  # program before it runs a trap), and in a session of its own, so that the cleanup ends it whole.
  setsid ip netns exec "$control" env ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
    LC_ALL=C.UTF-8 ansible-playbook -i "$work/inventory.yml" "$work/playbook.yml" "$@" >"$work/run$run.out" 2>&1 &
  playbook_group=$!
  wait "$playbook_group" || status=$?
  playbook_group=""
  echo "$status" >"$work/run$run.status"
  # Nothing that the run should have done differently.
  ! grep -q "WARNING" "$work/run$run.out" || { show; fail "run $run warns"; }
}
show() {
  sed 's/^/    /' "$work/run$run.out" >&2
}
recap() {
  grep -E "^site$1 +:" "$work/run$run.out" || true
}
expect_recap() {
  local site="$1" want="$2"
  recap "$site" | grep -E "$want" >/dev/null || { show; fail "run $run: site $site's recap is not \"$want\": $(recap "$site")"; }
}

echo "== 1. check mode with diff"
write_inventory right
playbook --check --diff
[ "$(cat "$work/run$run.status")" = 0 ] || { show; fail "the check run failed"; }
expect_recap 1 "changed=1 .*failed=0"
expect_recap 2 "changed=1 .*failed=0"
expect_recap 3 "changed=0 .*failed=0"
for line in "-ip: 10.10.1.10" "+ip: 10.10.1.50" "+mode: dhcp" "00:40:9d:29:02:02 (wanted)"; do
  grep -qF -- "$line" "$work/run$run.out" || { show; fail "the diff shows no \"$line\""; }
done
for site in 1 2 3; do
  [ -z "$(changes_heard $site)" ] || fail "check mode sent site $site: $(changes_heard $site)"
done

echo "== 2. the real run"
playbook
[ "$(cat "$work/run$run.status")" = 0 ] || { show; fail "the real run failed"; }
expect_recap 1 "changed=1 .*failed=0"
expect_recap 2 "changed=1 .*failed=0"
expect_recap 3 "changed=0 .*failed=0"
# Each site that differs heard its change and its restart, and nothing else.
expect_heard() {
  local site="$1" count="$2" request
  shift 2
  [ "$(changes_heard "$site" | wc -l)" = "$count" ] || fail "site $site heard: $(changes_heard "$site")"
  for request in "$@"; do
    changes_heard "$site" | grep -F -- "$request" >/dev/null || fail "site $site heard no \"$request\": $(changes_heard "$site")"
  done
}
expect_heard 1 2 "static configuration request for 00:40:9d:29:01:01: ip 10.10.1.50, mask 255.255.0.0, gateway 10.10.1.1" \
  "reboot request for 00:40:9d:29:01:01"
expect_heard 2 2 "DHCP configuration request for 00:40:9d:29:02:02: dhcp 1" "reboot request for 00:40:9d:29:02:02"
[ -z "$(changes_heard 3)" ] || fail "site 3 holds its wanted state, and heard: $(changes_heard 3)"

echo "== 3. a second run"
heard_before="$(changes_heard 1)$(changes_heard 2)"
playbook
[ "$(cat "$work/run$run.status")" = 0 ] || { show; fail "the second run failed"; }
for site in 1 2 3; do
  expect_recap "$site" "changed=0 .*failed=0"
done
[ "$(changes_heard 1)$(changes_heard 2)$(changes_heard 3)" = "$heard_before" ] || fail "the second run sent something"

echo "== 4. a wrong password on one site, at -vvv"
write_inventory wrong
playbook -vvv
[ "$(cat "$work/run$run.status")" = 2 ] || { show; fail "the run with a wrong password ended with $(cat "$work/run$run.status"), not 2"; }
expect_recap 1 "changed=0 .*failed=0"
expect_recap 2 "changed=0 .*failed=0"
expect_recap 3 "failed=1"
grep -q "refused (refused by the converter: Authentication Failure" "$work/run$run.out" ||
  { show; fail "the failure does not name the refusal"; }
grep -q "static configuration request for 00:40:9d:29:03:01: ip 10.10.3.50" "$work/site3/kt4sim.log" ||
  fail "site 3 heard no request with the wrong password"
# No password in the output of any run, nor in any file that the runs left on the sites' hosts (their
# temporary folders, kt4ctl's cache and its journal of changes).
for password in "${passwords[@]:1}" "$wrong_password"; do
  status=0
  grep -rlF -e "$password" "$work"/run*.out "$work/remote-tmp" "$work"/site*/cache "$work"/site*/state >"$work/leaks" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "a password is in $(cat "$work/leaks")"
done
# Each site's kt4ctl recorded the changes it sent in its own journal of changes.
for site in 1 2; do
  grep -q '"program":"kt4ctl","road":"network"' "$work/site$site/state/KT4Config/changes.jsonl" ||
    fail "site $site's kt4ctl recorded no change in its journal"
done
echo "sites test: ok (4 runs of ansible-playbook over SSH to 3 sites)"
