#!/usr/bin/env bash
# Fuzzing campaigns for the engine's readers (see tests/fuzz/CMakeLists.txt).
#
#   run_fuzz.sh build                      configure and build the fuzzers in build-fuzz (clang)
#   run_fuzz.sh snapshot NAME              the same from the last commit's engine (and this
#                                          folder as it is), in build-fuzz/NAME, so that work in
#                                          progress elsewhere in the tree neither breaks nor
#                                          changes a running campaign; later commands use it
#                                          when FUZZ_SNAPSHOT=NAME
#   run_fuzz.sh seeds                      remake tests/fuzz/seeds from the samples and the engine
#   run_fuzz.sh run TARGET SECONDS [ARGS]  fuzz one target (table, index, expression, write),
#                                          starting from its seeds and corpus, for SECONDS
#   run_fuzz.sh merge TARGET               minimise what the runs found into tests/fuzz/corpus
#   run_fuzz.sh coverage TARGET            print the coverage the corpus and seeds reach
#   run_fuzz.sh triage TARGET              replay each crash file the runs kept and print what
#                                          it trips (nothing: it no longer fails)
#
# Runs keep their growing corpus, logs and crash files under build-fuzz/fuzz/ (never in the
# source tree); only `seeds` and `merge` write into tests/fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
work=$build/fuzz
bin=$build/tests/fuzz
if [[ -n ${FUZZ_SNAPSHOT:-} ]]; then bin=$build/$FUZZ_SNAPSHOT/tests/fuzz; fi
targets="fuzz_table fuzz_index fuzz_expression fuzz_write fuzz_corpus_tool fuzz_replay_test"
samples=${SAMPLES_DIR:-$root/../shared/samples}
max_len=65536

# Inputs are at most 64 KB, so no sound reading needs a single allocation of 256 MB: a larger
# one means a length or count taken unchecked from a file, and libFuzzer reports it.
common_args() {
  echo -dict="$here/dbase.dict" -max_len=$max_len -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -timeout=10 -print_final_stats=1
}

case "${1:-}" in
  build)
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DSANITIZE=ON -DFUZZ=ON >/dev/null
    cmake --build "$build" -j4 --target $targets
    ;;
  snapshot)
    snap=$build/$2
    src=$snap-src
    rm -rf "$src"
    mkdir -p "$src"
    git -C "$root" archive HEAD | tar -x -C "$src"
    rm -rf "$src/tests/fuzz"
    cp -r "$here" "$src/tests/fuzz"
    CC=clang CXX=clang++ cmake -S "$src" -B "$snap" -DSANITIZE=ON -DFUZZ=ON \
      -DSAMPLES_DIR="$samples" >/dev/null
    cmake --build "$snap" -j4 --target $targets
    git -C "$root" log -1 --format='snapshot of %h %s' | tee "$snap/COMMIT"
    ;;
  seeds)
    tool=$bin/fuzz_corpus_tool
    out=$here/seeds
    rm -rf "$out"
    mkdir -p "$out"/{table,index,expression,write}
    d=$samples/Embarcadero__RADStudio10.4Demos/Data
    i=$samples/infused__dbf/spec/fixtures
    p=$samples/luads__php-xbase/tests/Resources/dBase
    keys='text:Boa\nANGEL FISH\n3\n-16\n0\n1023495\n19940630\nZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\nCSCO'
    for t in master holdings industry; do
      for target in table index write; do
        "$tool" pack "$out/$target/valid-$t" "$d/$t.dbf" - "$d/$t.mdx" "$keys"
      done
      # The update tool's copy into the emptied tags of an index another program wrote.
      "$tool" pack "$out/write/valid-$t-bulk" "$d/$t.dbf" - "$d/$t.mdx" 'text:bulk'
    done
    "$tool" pack "$out/table/valid-dbase_8b" "$i/dbase_8b.dbf" "$i/dbase_8b.dbt"
    "$tool" pack "$out/write/valid-dbase_8b" "$i/dbase_8b.dbf" "$i/dbase_8b.dbt"
    "$tool" pack "$out/table/valid-dbase_03" "$i/dbase_03.dbf"
    "$tool" pack "$out/table/valid-php_nomemo" "$p/dBaseIII_nomemo.dbf"
    # Tables of other families and levels: refused, but their headers are good mutation stock.
    for f in "$i/dbase_02.dbf" "$i/dbase_8c.dbf" "$i/dbase_31.dbf" "$p/dBaseVII_int.dbf"; do
      "$tool" pack "$out/table/foreign-$(basename "$f" .dbf)" "$f"
    done
    # Expressions over the sample tables' layouts.
    "$tool" pack "$out/expression/valid-master" "$d/master.dbf" - - \
      'text:SYMBOL\nPROJ_GRTH > 0 .AND. .NOT. DELETED()\nUPPER(SYMBOL)+STR(PROJ_GRTH,8,2)'
    "$tool" pack "$out/expression/valid-fixed" - - - \
      'text:UPPER(NAME)+DTOS(WHEN)\nAMOUNT >= 10 .OR. OK\nSUBSTR(CODE,2,5)+STR(QTY)\nIIF(OK,RATE,-RATE)*2\nWHEN-QTY\nTRIM(NAME)-"x"'
    "$tool" pack "$out/expression/valid-fixed-number" - - - \
      'text:AMOUNT*QTY/7-RATE\nQTY # 3 .AND. RATE < 0\nVAL(CODE)*1000000'
    "$tool" pack "$out/expression/valid-fixed-date" - - - \
      'text:WHEN-QTY\nDTOS(WHEN) > "1999" .OR. DELETED()\nRECNO()+WHEN'
    "$tool" engine-seeds "$out"
    find "$out" -type f | wc -l
    ;;
  run)
    target=$2 seconds=$3
    shift 3
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts" "$work/logs"
    log=$work/logs/$target-$(date -u +%Y%m%dT%H%M%S).log
    echo "log: $log"
    dirs=("$work/$target/corpus" "$here/seeds/$target")
    if [[ -d $here/corpus/$target ]]; then dirs+=("$here/corpus/$target"); fi
    "$bin/fuzz_$target" $(common_args) -max_total_time="$seconds" \
      -artifact_prefix="$work/$target/artifacts/" "$@" "${dirs[@]}" >"$log" 2>&1 || true
    tail -n 20 "$log"
    ;;
  merge)
    target=$2
    mkdir -p "$here/corpus/$target" "$work/$target/corpus" "$work/logs"
    tmp=$(mktemp -d)
    # Seeds stay as they are; the corpus keeps only what adds coverage to them, counted in
    # edges (not hit counts), which keeps it a third the size for the same edges. Runs go on
    # from the fuller corpus in build-fuzz/fuzz.
    cp "$here/seeds/$target"/* "$tmp/"
    "$bin/fuzz_$target" $(common_args) -use_counters=0 -merge=1 "$tmp" \
      "$here/corpus/$target" "$work/$target/corpus" >"$work/logs/$target-merge.log" 2>&1
    for f in "$here/seeds/$target"/*; do rm -f "$tmp/$(basename "$f")"; done
    rm -rf "$here/corpus/$target"
    mv "$tmp" "$here/corpus/$target"
    chmod 755 "$here/corpus/$target"
    echo "$target: $(ls "$here/corpus/$target" | wc -l) files, $(du -sh "$here/corpus/$target" | cut -f1)"
    ;;
  coverage)
    target=$2
    dirs=("$here/seeds/$target")
    if [[ -d $here/corpus/$target ]]; then dirs+=("$here/corpus/$target"); fi
    "$bin/fuzz_$target" $(common_args) -runs=0 "${dirs[@]}" 2>&1 | grep -E "INITED|DONE" || true
    ;;
  triage)
    target=$2
    for f in "$work/$target/artifacts"/*; do
      [[ -f $f ]] || continue
      what=$(timeout 60 "$bin/fuzz_$target" -rss_limit_mb=2048 -malloc_limit_mb=256 "$f" 2>&1 |
        grep -E 'harness check|SUMMARY|runtime error' | head -1 | cut -c1-160 || true)
      echo "$(basename "$f") $(stat -c %s "$f"): ${what:-passes now}"
    done
    ;;
  *)
    sed -n '2,20p' "$0"
    exit 1
    ;;
esac
