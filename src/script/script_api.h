#pragma once
// The one registration routine of the script interface and the groups it
// calls, in the order they must run. Each subsystem keeps its bindings in its
// own *_api.cpp file; a new subsystem adds its call to register_script_api.

#include <angelscript.h>

// Everything, on the main engine, in order.
void register_script_api(asIScriptEngine* engine);

// 1. array (default array type), string with split/join, dictionary, file
//    (main engine only), math.
void register_script_addons(asIScriptEngine* engine, bool with_file);
// 2. The marker interfaces script classes implement.
void register_script_interfaces(asIScriptEngine* engine);
// 3. vec2, vec3, matrix2x2, kt_transform, kt_rectangle, kt_time, camera.
void register_value_types(asIScriptEngine* engine);
// 4. General global functions and small types.
void register_log_api(asIScriptEngine* engine);
void register_app_api(asIScriptEngine* engine);
void register_paths_api(asIScriptEngine* engine);
// save_config_persist ... load_fog_presets (persist/persist_files_api.cpp).
void register_persist_files_api(asIScriptEngine* engine);
void register_utility_api(asIScriptEngine* engine);
// fork_object, serialize_object, deserialize_object (persist/serializer_api.cpp).
void register_serializer_api(asIScriptEngine* engine);
void register_host_api(asIScriptEngine* engine);
void register_thread_api(asIScriptEngine* engine);
void register_time_api(asIScriptEngine* engine);
void register_input_api(asIScriptEngine* engine);
// 5. Subsystem types and functions.
// kt_render_scene, then the screen functions.
void register_render_api(asIScriptEngine* engine);
// kt_sound, the audio library and volume functions, kt_audio_scene.
void register_audio_api(asIScriptEngine* engine);
// Sprite buffers, kt_sprite_builder, kt_game_sprite_cache, kt_entity_sprites.
void register_sprites_api(asIScriptEngine* engine);
// kt_particle_engine, kt_particle_emitter, kt_global_emitter,
// kt_particle_type and kt_fluid.
void register_fx_api(asIScriptEngine* engine);
// http_score, kt_http_request, set_backend_index and set_tracking_version.
void register_http_api(asIScriptEngine* engine);
// Service pages, backend login, passwords and the score-list methods of
// kt_http_request (after register_http_api).
void register_account_api(asIScriptEngine* engine);
// kt_scene's replay_initialise_request (needs kt_scene and kt_http_request).
void register_score_submit_api(asIScriptEngine* engine);
// kt_scene, kt_entity, kt_prop, kt_collision_shape, tile_collision,
// tile_info, tile_filth and the scene methods.
void register_world_api(asIScriptEngine* engine);
// The kt_scene filth methods and level_stats (needs the world's types).
void register_filth_api(asIScriptEngine* engine);
// kt_scene drawing: draw_tiles, draw_props, draw_backdrop_props, draw_stars.
void register_world_draw_api(asIScriptEngine* engine);
// The kt_scene level load and save methods, level statistics and deletion.
void register_level_api(asIScriptEngine* engine);
// Called by register_level_api: the checkpoint, backup and save-game
// methods, then replay_state, replay_frame and the kt_scene replay methods.
void register_checkpoint_api(asIScriptEngine* engine);
void register_replay_api(asIScriptEngine* engine);
// kt_scene's get_audio_scene (needs kt_scene).
void register_scene_audio_api(asIScriptEngine* engine);
// kt_text_field and kt_font_builder (after the world, before sockets).
void register_text_api(asIScriptEngine* engine);

// Plug-in APIs, linked and remote objects, generic values.
void register_cross_module_api(asIScriptEngine* engine);
// kt_socket, the raw IPv4 sockets.
void register_socket_api(asIScriptEngine* engine);
// set_protocol and the last level request of links and files.
void register_url_command_api(asIScriptEngine* engine);
// Level sharing (check_level_requests, upload_level, the browser pages) and
// loading downloaded replays into scenes; after the HTTP, world and level
// interfaces.
void register_level_exchange_api(asIScriptEngine* engine);
void register_replay_download_api(asIScriptEngine* engine);
