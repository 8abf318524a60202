#!/usr/bin/env bash
# Retention under ingestion: a day of samples of 40 cameras (one every 5 s)
# is deleted by the retention task while 1,000 reports/s are stored, on a
# database file in a temporary folder.
# Environment: BENCH_RETENTION_CAMERAS (40), BENCH_RETENTION_RATE (1000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/build/release/bench/retention/bench_retention" "${BENCH_RETENTION_CAMERAS:-40}" \
  "${BENCH_RETENTION_RATE:-1000}"
