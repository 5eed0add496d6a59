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
# engine types its seed graphs hold (sounds, audio scenes, fluids, render
# scenes, particle types and emitters, entities, collision shapes) and the
# script library (compiled once and kept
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
                    src/persist/bit_stream.cpp src/persist/bit_stream_codecs.cpp tests/levels/fuzz/fuzz_support.cpp
                    src/script/ref_counted_api.cpp
                    # the engine types in the seed graphs, with their serializer glue
                    src/audio/audio_serial.cpp src/audio/audio_scene.cpp src/audio/audio_source.cpp
                    src/audio/audio_system.cpp src/audio/audio_stream.cpp src/audio/sound_decode.cpp
                    src/world/world_serial.cpp src/world/entity.cpp src/world/collision_shape.cpp src/world/tile_shapes.cpp
                    src/render/render_serial.cpp src/render/render_scene.cpp src/render/render_frame.cpp
                    src/render/quad_pool.cpp src/render/screen_size.cpp src/render/batch_builder.cpp
                    src/fx/fx_serial.cpp src/fx/fluid.cpp src/fx/wind_file.cpp src/fx/fx_files.cpp
                    src/fx/particle_type.cpp src/fx/particle_engine.cpp src/fx/particle_sprites.cpp
                    src/fx/particle_files.cpp src/fx/particle_records.cpp
                    src/core/log.cpp src/core/paths.cpp src/core/file_utils.cpp src/core/file_list.cpp src/core/run_mode.cpp
                    src/core/thread.cpp src/core/thread_slots.cpp src/platform/user_folder.cpp)
serializer_libs=(-lpthread -lopenal -lvorbisfile -lvorbis -logg $(pkg-config --libs sdl2))
sdl_flags=($(pkg-config --cflags sdl2) -Wno-unused-private-field)

echo "run-persist-fuzz: building the seed writers and the fuzz targets"
"$cxx" "${flags[@]}" -DMW_PERSIST_FILE_FUZZ_SEEDS tests/persist/fuzz/persist_file_fuzz.cpp "${record_sources[@]}" \
  -o "$out/persist_file_seeds"
"$cxx" "${flags[@]}" "${fuzz[@]}" tests/persist/fuzz/persist_file_fuzz.cpp "${record_sources[@]}" \
  -o "$out/persist_file_fuzz"
"$cxx" "${flags[@]}" "${as_inc[@]}" "${sdl_flags[@]}" -fsanitize=address -DMW_SERIALIZER_FUZZ_SEEDS \
  tests/persist/fuzz/serializer_fuzz.cpp "${serializer_sources[@]}" "$out"/as-obj/*.o "${serializer_libs[@]}" \
  -o "$out/serializer_seeds"
# No vptr checks here: they would pull in the whole world scene for the
# shapes' scene pointer, which shapes read back never have.
"$cxx" "${flags[@]}" "${as_inc[@]}" "${sdl_flags[@]}" "${fuzz[@]}" -fno-sanitize=vptr tests/persist/fuzz/serializer_fuzz.cpp \
  "${serializer_sources[@]}" "$out"/as-obj/*.o "${serializer_libs[@]}" -o "$out/serializer_fuzz"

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
