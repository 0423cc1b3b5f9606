# Sourced by scripts/test.sh and scripts/stress.sh: the environment the test suite runs in under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   source scripts/sanitizer-env.sh REPORT_DIR
#
# Every process of a test (the test program, and the peers, hosts, relays and quorvi-cli it starts)
# writes any AddressSanitizer report (a memory fault, a leak at exit) to a file of its own in
# REPORT_DIR, named after the program and its pid, whatever its test does with its output or exit
# status; quorvi_sanitizer_verdict prints the reports and fails when there are any. Undefined
# behaviour stops the process at once with its report on the process's error output (the runtime
# that GCC links with AddressSanitizer writes those nowhere else).
quorvi_sanitizer_reports=$1
quorvi_sanitizer_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$quorvi_sanitizer_reports"
# Written unsymbolized, so that a report is whole at once even when its process is killed straight
# after (naming the frames of a large binary takes seconds); the verdict names them.
export ASAN_OPTIONS="log_path=$quorvi_sanitizer_reports/asan:log_exe_name=1:symbolize=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$quorvi_sanitizer_reports/ubsan"
# Leaks inside third-party libraries that the project cannot mend (tests/sanitizers/lsan.supp).
export LSAN_OPTIONS="print_suppressions=0:suppressions=$quorvi_sanitizer_root/tests/sanitizers/lsan.supp"

quorvi_sanitizer_verdict() {
  if compgen -G "$quorvi_sanitizer_reports/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    for report in "$quorvi_sanitizer_reports"/*; do
      echo "--- $report" >&2
      # The fault and its stacks, named; the map of shadow memory around the address says little
      # more and would push them out of a log that keeps only its head and tail.
      python3 "$quorvi_sanitizer_root/scripts/symbolize-report.py" "$report" >&2
    done
    return 1
  fi
}
