#!/usr/bin/env bash
# Formats the tracked C and C++ sources with clang-format. Each folder picks up
# the nearest .clang-format: tabs from the top-level one, four spaces where a
# folder carries its own.
#
#   scripts/format.sh                 rewrite the files in place
#   scripts/format.sh --check         change nothing; exit 1 if a file is not formatted
#   scripts/format.sh [--check] FILE  only the files named
#
# CLANG_FORMAT picks the binary (default: clang-format, version 14 or later).
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
	check=1
	shift
fi

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
	echo "format.sh: $clang_format not found (apt-get install clang-format)" >&2
	exit 2
fi

# Folders of code this project does not write (vendored or generated sources),
# as an extended regular expression on the path; none today.
exclude='^$'

if [ $# -gt 0 ]; then
	files=("$@")
else
	mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | grep -Ev "$exclude")
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ $check -eq 1 ]; then
	# clang-format names each file and line that would change.
	if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$clang_format" --style=file --dry-run -Werror; then
		echo "format.sh: files above are not formatted; run scripts/format.sh" >&2
		exit 1
	fi
else
	printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$clang_format" --style=file -i
fi
