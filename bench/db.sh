#!/usr/bin/env bash
# Single-statement inserts into status_logs through the pool, next to the
# same inserts through the bare SQLite C API, on a file in a temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/build/release/bench/db/bench_db_insert" "$work" "${BENCH_DB_ROUNDS:-10}" "${BENCH_DB_PER_ROUND:-500}"
