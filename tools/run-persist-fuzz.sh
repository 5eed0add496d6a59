#!/usr/bin/env bash
# Fuzzes the readers of the persistence subsystem with libFuzzer for a
# bounded time: the settings/statistics/fog preset file reader and the
# object serializer's reader.
#
#   tools/run-persist-fuzz.sh [SECONDS]     (default 60, for each target)
#
# Builds, with clang and -fsanitize=fuzzer,address, the targets in
# tests/persist/fuzz/: persist_file_fuzz from the file format, persist
# records and bit stream sources; serializer_fuzz from the serializer, the
# few engine sources it needs and the script library (compiled once and kept
# under the output folder). Each target first writes its seed corpus. Output
# goes under build-fuzz/persist/ (or $MW_FUZZ_DIR/persist): grown corpora in
# corpus-<target>/, crashing inputs in artifacts/. Exits non-zero when a
# fuzzer finds a crash, a leak, a timeout or a memory blow-up.
set -euo pipefail

. "$(dirname "$0")/fuzz-lib.sh"
fuzz_init "$@"
out=${MW_FUZZ_DIR:-$root/build-fuzz}/persist
as_root="$root/.deps/angelscript"
if [ ! -f "$as_root/angelscript/include/angelscript.h" ]; then
  echo "run-persist-fuzz: script library sources missing (make deps)" >&2
  exit 1
fi

fuzz_dirs "$out/artifacts" "$out/as-obj"
flags=("${fuzz_flags[@]}")
fuzz=(-fsanitize=fuzzer,address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined)
as_inc=(-isystem "$as_root/angelscript/include" -isystem "$as_root/add_on" -DAS_USE_STLNAMES=0)

# The script library: instrumented for coverage and memory errors, not for
# undefined behaviour (it packs values at unaligned offsets by design).
echo "run-persist-fuzz: building the script library (once)"
as_sources=("$as_root"/angelscript/source/*.cpp
            "$as_root"/add_on/scriptarray/scriptarray.cpp
            "$as_root"/add_on/scriptstdstring/scriptstdstring.cpp
            "$as_root"/add_on/scriptstdstring/scriptstdstring_utils.cpp
            "$as_root"/add_on/scriptdictionary/scriptdictionary.cpp)
for src in "${as_sources[@]}"; do
  obj="$out/as-obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then echo "$src $obj"; fi
done | xargs -r -n 2 -P 2 sh -c '"$0" -std=c++17 -g -O1 -w -fsanitize=fuzzer-no-link,address \
    -I"$1" -DAS_USE_STLNAMES=0 -c "$2" -o "$3"' "$cxx" "$as_root/angelscript/include" 2>/dev/null || true
# xargs above hands "src obj" pairs; rebuild any object still missing the plain way.
for src in "${as_sources[@]}"; do
  obj="$out/as-obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  if [ ! -f "$obj" ]; then
    "$cxx" -std=c++17 -g -O1 -w -fsanitize=fuzzer-no-link,address -I"$as_root/angelscript/include" \
      -DAS_USE_STLNAMES=0 -c "$src" -o "$obj"
  fi
done

record_sources=(src/persist/persist_file_format.cpp src/levels/persist_record.cpp
                src/persist/bit_stream.cpp src/persist/bit_stream_codecs.cpp tests/levels/fuzz/fuzz_support.cpp)
serializer_sources=(src/persist/object_serializer.cpp src/persist/serializer_engine_types.cpp
                    src/core/data_cache.cpp src/core/ref_counted.cpp
                    src/persist/bit_stream.cpp src/persist/bit_stream_codecs.cpp tests/levels/fuzz/fuzz_support.cpp)

echo "run-persist-fuzz: building the seed writers and the fuzz targets"
"$cxx" "${flags[@]}" -DMW_PERSIST_FILE_FUZZ_SEEDS tests/persist/fuzz/persist_file_fuzz.cpp "${record_sources[@]}" \
  -o "$out/persist_file_seeds"
"$cxx" "${flags[@]}" "${fuzz[@]}" tests/persist/fuzz/persist_file_fuzz.cpp "${record_sources[@]}" \
  -o "$out/persist_file_fuzz"
"$cxx" "${flags[@]}" "${as_inc[@]}" -fsanitize=address -DMW_SERIALIZER_FUZZ_SEEDS \
  tests/persist/fuzz/serializer_fuzz.cpp "${serializer_sources[@]}" "$out"/as-obj/*.o -lpthread \
  -o "$out/serializer_seeds"
"$cxx" "${flags[@]}" "${as_inc[@]}" "${fuzz[@]}" tests/persist/fuzz/serializer_fuzz.cpp \
  "${serializer_sources[@]}" "$out"/as-obj/*.o -lpthread -o "$out/serializer_fuzz"

run_target() {
  local name=$1
  mkdir -p "$out/seeds-$name" "$out/corpus-$name"
  "$out/${name}_seeds" "$out/seeds-$name"
  echo "run-persist-fuzz: $name: $(ls "$out/seeds-$name" | wc -l) seeds, running for ${seconds}s"
  # Inputs up to 64 KiB.
  fuzz_run "$out/${name}_fuzz" 65536 "$out/artifacts/$name-" "$out/corpus-$name" "$out/seeds-$name"
}

run_target persist_file
run_target serializer
fuzz_done " per target"
