#!/usr/bin/env bash
# The CI job's check for what the suite leaves running (.ci/leftovers.py),
# run on small stand-in suites: a program left behind fails the job and is
# ended, whether it kept the job's environment, cleared it or left for a
# session of its own; a suite that leaves nothing keeps its exit status; a
# program the job did not start is never touched.
set -u
guard=$(cd "$(dirname "$0")/../../.ci" && pwd)/leftovers.py
work=$(mktemp -d)
# What the stand-in suites left (each writes the pids), ended here whatever
# the check did, and what this test runs beside them.
beside=0
cleanup() {
	local pid
	for pid in $(cat "$work"/pids 2>/dev/null) $beside; do
		[ "$pid" = 0 ] || kill -KILL "$pid" 2>/dev/null
	done
	rm -rf "$work"
}
trap cleanup EXIT

running() {
	local state
	state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
	[ -n "$state" ] && [ "$state" != Z ]
}

failed=0
fail() {
	echo "FAIL $name: $*"
	failed=$((failed + 1))
}

# A process of the same account beside the job, with a mark of another run.
NC_SUITE_RUN=another.run sleep 300 &
beside=$!
disown $beside

# name, the suite's exit status, the job's, how many programs the suite
# leaves, what it runs (sh). It ends once they have written their pids; the
# report may name one before its exec, so by its pid alone.
cases=(
	"leaves nothing|0|0|0|true"
	"fails, leaves nothing|3|3|0|true"
	"leaves one with the mark|0|1|1|sleep 300 & echo \$! >>pids"
	"leaves one with a cleared environment|0|1|1|env -i sh -c 'echo \$\$ >>pids; exec sleep 300' &"
	"leaves one in a session of its own|0|1|1|setsid -f env -i sh -c 'echo \$\$ >>pids; exec sleep 300'"
	"fails and leaves two|4|4|2|sleep 300 & echo \$! >>pids; setsid -f sh -c 'echo \$\$ >>pids; exec sleep 300'"
)
for entry in "${cases[@]}"; do
	IFS='|' read -r name ends want count suite <<<"$entry"
	: >"$work/pids"
	status=0
	wait_for_pids="until [ \$(wc -l <pids) -ge $count ]; do sleep 0.01; done"
	(cd "$work" && python3 "$guard" sh -c "$suite"$'\n'"$wait_for_pids; exit $ends") >"$work/out" 2>"$work/err" ||
		status=$?
	[ "$status" = "$want" ] || fail "exit status $status, not $want"
	left=$(cat "$work/pids")
	[ "$(echo $left | wc -w)" = "$count" ] || fail "the suite wrote '$left'"
	if [ "$count" = 0 ]; then
		[ ! -s "$work/err" ] || fail "reported: $(cat "$work/err")"
	else
		grep -qx "The suite left $count processes running; ending them:" "$work/err" ||
			fail "reported: $(cat "$work/err")"
	fi
	for pid in $left; do
		grep -q "^  $pid: " "$work/err" || fail "$pid not named: $(cat "$work/err")"
		! running "$pid" || fail "$pid still runs"
	done
	cat "$work/pids" >>"$work/all-pids"
done
mv "$work/all-pids" "$work/pids"

name="beside the job"
running "$beside" || fail "a process the job did not start was ended"

name="usage"
python3 "$guard" >/dev/null 2>"$work/err" && fail "no command accepted"
grep -q "^leftovers.py: no command given (usage: " "$work/err" || fail "said: $(cat "$work/err")"
python3 "$guard" --help | grep -q "^usage: leftovers.py COMMAND" || fail "--help"

echo "$failed failed"
[ "$failed" = 0 ]
