#!/usr/bin/env bash
# What one chain of versions per object costs: a generated full extract of N features imported into an
# empty database and then its update (kelpora-nasgen --nba, the files in the order of their versions),
# and the same extract followed by a newer extract of the same N objects (every begin a day and a half
# later), which ends every version of the first. Imported by kelpora-import-bench into fresh databases
# prepared from db/install.sql, relations on; prints each import's seconds and checks that every object
# is left with one current version.
#
#   bench/chain-bench.sh [N [TURNS]]      (default 100000 1)
#
# Environment: KELPORA_BUILD_DIR (default build), KELPORA_CHAIN_DIR (folder for the files and the server,
# default a new one under /tmp, removed at the end), KELPORA_CHAIN_FSYNC (default off, as the import
# figures of bench/README.md are taken).
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-100000}
TURNS=${2:-1}
BUILD_DIR=${KELPORA_BUILD_DIR:-build}
[ -x "$BUILD_DIR/bench/kelpora-import-bench" ] || scripts/bootstrap.sh >/dev/null

# shellcheck source=../scripts/pgserver.sh
source scripts/pgserver.sh
pg_bench_work "${KELPORA_CHAIN_DIR:-$(mktemp -d /tmp/kelpora-chain.XXXXXX)}"
pg_throwaway "$PGDIR" "${KELPORA_CHAIN_FSYNC:-off}"

extract=$WORK/extract.xml
update=$WORK/update.xml
newer=$WORK/newer.xml
"$BUILD_DIR/bench/kelpora-nasgen" --features "$N" --out "$extract"
"$BUILD_DIR/bench/kelpora-nasgen" --features "$N" --out "$update" --nba
sed 's|<adv:beginnt>2024-10-15T07:55:13Z</adv:beginnt>|<adv:beginnt>2024-10-16T19:00:00Z</adv:beginnt>|' \
  "$extract" >"$newer"

# import DB FILE: the seconds kelpora-import-bench gives for the file.
import() {
  local db=$1 file=$2 out
  out=$("$BUILD_DIR/bench/kelpora-import-bench" --db "host=$PGDIR port=$PGPORT user=postgres dbname=$db" \
    "$file" 2>"$WORK/import.err") || {
    echo "chain-bench: the import of $file failed:" >&2
    tail -5 "$WORK/import.err" >&2
    exit 1
  }
  sed -n "s|^$file: .*seconds: \([0-9.]*\)$|\1|p" <<<"$out"
}

# twice DB: objects with more than one current version.
twice() {
  psql -X -At -d "$1" -c "SELECT count(*) FROM (SELECT gml_id FROM public.ax_objects WHERE ende IS NULL OR
    ende = '1899-12-30' GROUP BY gml_id HAVING count(*) > 1) t"
}

printf '%5s %10s %10s %10s %13s %10s\n' turn extract update extract2 'newer extract' 'twice'
for turn in $(seq 1 "$TURNS"); do
  for db in chain_update chain_newer; do
    dropdb --if-exists "$db"
    createdb "$db"
    pg_load_schema "$db"
  done
  e1=$(import chain_update "$extract")
  u=$(import chain_update "$update")
  e2=$(import chain_newer "$extract")
  n=$(import chain_newer "$newer")
  t=$(( $(twice chain_update) + $(twice chain_newer) ))
  printf '%5s %10s %10s %10s %13s %10s\n' "$turn" "$e1" "$u" "$e2" "$n" "$t"
done
