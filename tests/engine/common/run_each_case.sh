#!/bin/sh
# run_each_case.sh EXECUTABLE FILTER: runs each case of the GoogleTest executable that FILTER
# selects in a process of its own, as ctest does with the discovered cases (the engine reads its
# settings once per process); fails when any case fails or none is selected.
set -u
exe=$1
filter=$2
cases=$("$exe" --gtest_list_tests --gtest_filter="$filter" | awk '
  /^[^ ]/ { suite = $1; next }
  /^  / { print suite $1 }')
[ -n "$cases" ] || { echo "no case selected by $filter" >&2; exit 1; }
failed=0
count=0
for c in $cases; do
  count=$((count + 1))
  if ! "$exe" --gtest_filter="$c" >"${TMPDIR:-/tmp}/run_each_case.$$" 2>&1; then
    cat "${TMPDIR:-/tmp}/run_each_case.$$"
    echo "FAILED: $c"
    failed=$((failed + 1))
  fi
done
rm -f "${TMPDIR:-/tmp}/run_each_case.$$"
echo "$count cases, $failed failed"
[ "$failed" -eq 0 ]
