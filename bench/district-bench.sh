#!/usr/bin/env bash
# A district end to end: for each N, a generated ALKIS extract of N objects with the structure of a district
# (kelpora-nasgen --district: parcels with bookings, sheets, name numbers, persons and addresses; buildings
# with encoded addresses; points) imported by kelpora-import-bench (schema ALKIS) into a fresh database
# prepared from install.sql, then each post-processing step run on its own and timed on the server. Prints
# per size the seconds and the microseconds per object of the import, of its integration (temp2alkis) and of
# every step, and the ratio of the cost per object between the largest and the smallest size (1.0: linear).
#
#   bench/district-bench.sh [N...]            (default 250000 1000000)
#
# Environment: KELPORA_DISTRICT_DIR (folder for the files and the server, default a new one under /tmp,
# removed at the end); KELPORA_DISTRICT_DB (the folder whose install.sql prepares the database, default
# db/: an older db/ measures the steps as they were); KELPORA_DISTRICT_STEP_TIMEOUT (statement_timeout of
# each step, for instance 10min; a step that runs out shows as ">").
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- 250000 1000000
scripts/bootstrap.sh >/dev/null
BUILD_DIR=${KELPORA_BUILD_DIR:-build}
DB_DIR=$(cd "${KELPORA_DISTRICT_DB:-db}" && pwd)
STEPS=(fkt_umsetzung fkt_create_indizes fkt_add_geometry_column alkis_nachbearbeitung alb_nachbearbeitung)

# shellcheck source=../scripts/pgserver.sh
source scripts/pgserver.sh
pg_bench_work "${KELPORA_DISTRICT_DIR:-$(mktemp -d /tmp/kelpora-district.XXXXXX)}"
pg_throwaway "$PGDIR"

results=()
for N in "$@"; do
  file=$WORK/district-$N.xml
  echo "generating a district of $N objects ..." >&2
  "$BUILD_DIR/bench/kelpora-nasgen" --district --features "$N" --out "$file"
  db=district_$N
  createdb "$db"
  (cd "$DB_DIR" && psql -X -q -v ON_ERROR_STOP=1 -d "$db" -f install.sql >/dev/null)
  psql -X -q -d "$db" -c "ALTER DATABASE $db SET track_functions = 'pl'" >/dev/null
  echo "importing ..." >&2
  out=$("$BUILD_DIR/bench/kelpora-import-bench" --db "host=$PGDIR port=$PGPORT user=postgres dbname=$db" \
    --schema ALKIS "$file" 2>"$WORK/import.err") || {
    echo "district-bench: the import of $file failed:" >&2
    tail -5 "$WORK/import.err" >&2
    exit 1
  }
  import=$(sed -n "s|^$file: .*seconds: \([0-9.]*\)$|\1|p" <<<"$out")
  integration=$(psql -X -At -d "$db" -c "SELECT coalesce(round(sum(total_time)) / 1000, -1) FROM
    pg_stat_user_functions WHERE funcname = 'temp2alkis'")
  line="$N $import $integration"
  for step in "${STEPS[@]}"; do
    echo "$step ..." >&2
    start=$(date +%s.%N)
    if psql -X -q -v ON_ERROR_STOP=1 -d "$db" \
         -c "SET statement_timeout = '${KELPORA_DISTRICT_STEP_TIMEOUT:-0}'" -c "SELECT $step()" >/dev/null 2>"$WORK/step.err"; then
      line+=" $(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$start" "$(date +%s.%N)")"
    else
      grep -q 'statement timeout' "$WORK/step.err" || { cat "$WORK/step.err" >&2; exit 1; }
      line+=" >${KELPORA_DISTRICT_STEP_TIMEOUT}"
    fi
  done
  line+=" $(psql -X -At -d "$db" -c "SELECT (SELECT count(*) FROM alb_flurstuecke WHERE anschrift IS NOT NULL)
      || '/' || (SELECT count(*) FROM alkis_gebaeude WHERE adresse IS NOT NULL)" 2>/dev/null || echo -)"
  results+=("$line")
  rm -f "$file"
  dropdb "$db"
done

python3 - "${STEPS[@]}" -- "${results[@]}" <<'PY'
import sys
args = sys.argv[1:]
steps = ["import", "temp2alkis"] + args[:args.index("--")]
rows = [line.split() for line in args[args.index("--") + 1:]]
def num(text):
    try:
        return float(text)
    except ValueError:
        return None
print(f"\n{'step':<24}" + "".join(f"{'N=' + r[0]:>26}" for r in rows) + f"{'per-object ratio':>18}")
print(f"{'':<24}" + "".join(f"{'s':>12}{'µs/object':>14}" for _ in rows))
for i, step in enumerate(steps):
    cells, per = "", []
    for r in rows:
        n, v = int(r[0]), num(r[1 + i])
        per.append(None if v is None else v / n * 1e6)
        cells += f"{r[1 + i]:>12}" + (f"{v / n * 1e6:>14.2f}" if v is not None else f"{'-':>14}")
    ratio = f"{per[-1] / per[0]:.2f}" if len(rows) > 1 and None not in (per[0], per[-1]) and per[0] > 0 else "-"
    print(f"{step:<24}{cells}{ratio:>18}")
print("\nALB rows with an address / buildings with an address: " + ", ".join(f"N={r[0]}: {r[-1]}" for r in rows))
PY
