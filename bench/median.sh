# Sourced by the benchmark scripts. median LABEL COLUMN: the median of column COLUMN of the
# times the caller wrote to "$work/times.LABEL", one run a line.
median() {
    sort -n -k "$2,$2" "$work/times.$1" |
        awk -v c="$2" '{ v[NR] = $c } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
