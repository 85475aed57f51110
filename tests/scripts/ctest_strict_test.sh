#!/usr/bin/env bash
# scripts/ctest-strict on small hand-written CTest folders: a passing run
# passes; a skipped test (by return code, or GoogleTest's SKIPPED line as
# gtest_discover_tests registers it) fails the run; so do a failing test and
# an empty selection.
set -u
strict="$1/scripts/ctest-strict"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

expect() {  # expect <0|nonzero> <description> <CTestTestfile content>
  mkdir -p "$dir/case" && rm -rf "$dir/case"/* && printf '%s\n' "$3" >"$dir/case/CTestTestfile.cmake"
  bash "$strict" --test-dir "$dir/case" >"$dir/out" 2>&1
  local rc=$?
  if { [ "$1" = 0 ] && [ $rc -ne 0 ]; } || { [ "$1" != 0 ] && [ $rc -eq 0 ]; }; then
    echo "FAIL: $2 (exit $rc)"; cat "$dir/out"; failures=$((failures + 1))
  else
    echo "ok: $2"
  fi
}

pass='add_test(passes /bin/true)'
expect 0 "all pass" "$pass"
expect 1 "skipped by return code" "$pass
add_test(skips /bin/sh -c \"exit 77\")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)"
expect 1 "suite skipped by GoogleTest" "$pass
add_test(Suite.Case /bin/sh -c \"echo '[  SKIPPED ] Suite.Case (0 ms)'\")
set_tests_properties(Suite.Case PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")"
expect 1 "a failure" "$pass
add_test(fails /bin/false)"
expect 1 "no tests" "# nothing"
[ $failures -eq 0 ]
