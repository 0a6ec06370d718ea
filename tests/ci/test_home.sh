#!/usr/bin/env bash
# The home the tests run with (their HOME; the settings and data folders
# they are given lie beside it): "prepare" leaves it empty before the tests,
# "check" fails, naming what it finds, when they left anything in it or
# beside it. A test that writes there would write into the home of whoever
# runs its program.
#
#   test_home.sh prepare|check FOLDER
set -u
root=$2
case $1 in
prepare)
	rm -rf "$root" && mkdir -p "$root/home"
	;;
check)
	left=$(cd "$root" && find . -mindepth 1 ! -path ./home | sort)
	if [ -n "$left" ]; then
		echo "the tests left this in their home and settings folders ($root):"
		echo "$left"
		exit 1
	fi
	;;
*)
	echo "usage: test_home.sh prepare|check FOLDER" >&2
	exit 2
	;;
esac
