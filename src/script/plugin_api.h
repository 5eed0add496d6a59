#pragma once
// One loaded plug-in as module "main" sees it (script type kt_script_api):
// its compiled module and embedded files, its metadata, the main-module
// object that owns it and the remote objects bound to it.

#include "core/immutable_ref_buffer.h"
#include "core/ref_counted.h"
#include "script/plugin_blob.h"
#include "script/plugin_memory.h"

#include <angelscript.h>

#include <map>
#include <set>
#include <string>

class CScriptArray;
class ktRemoteScriptObject;
class ktRemoteScriptType;

// A module of the plug-in engine and its embedded files; releasing the
// container discards the module.
class ktModuleContainer : public ktRefCounted {
public:
    explicit ktModuleContainer(asIScriptModule* module) : module_(module) {}
    ~ktModuleContainer() override;

    asIScriptModule* module() const { return module_; }
    // Takes over the caller's reference; an earlier embed of that name is released.
    void set_embed(const std::string& name, ktImmutableRefBuffer* data);
    ktImmutableRefBuffer* embed(const std::string& name) const;
    const std::map<std::string, ktImmutableRefBuffer*>& embeds() const { return embeds_; }

private:
    asIScriptModule* module_ = nullptr;
    std::map<std::string, ktImmutableRefBuffer*> embeds_;
};

// Where sounds and sprites made from embeds go, once those subsystems are
// there to take them (null until then: the calls do nothing).
using ktEmbedStreamLoader = void (*)(ktImmutableRefBuffer* data, const std::string& name, uint32_t option);
using ktEmbedSpriteAdder = void (*)(void* builder, int a, int b, const std::string& sprite_name,
                                    ktImmutableRefBuffer* data);
extern ktEmbedStreamLoader kt_embed_stream_loader;
extern ktEmbedSpriteAdder kt_embed_sprite_adder;

class ktScriptApi : public ktRefCounted {
public:
    // A new API owned by `owner` (counted), listed as live.
    static ktScriptApi* create(asIScriptObject* owner);
    ~ktScriptApi() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    bool load_script(const std::string& name_or_blob, bool from_source);
    std::string get_byte_code() const { return blob_; }
    ktRemoteScriptType* find_remote_type(const std::string& name);
    void add_creatable_type(const std::string& name) { creatable_.insert(name); }
    asIScriptObject* create_entity_object(const std::string& name);
    void unload_remote_objects();
    void find_trigger_types(CScriptArray* out) { find_types_implementing("trigger_base", out); }
    void find_enemy_types(CScriptArray* out) { find_types_implementing("enemy_base", out); }
    bool has_embed_value(const std::string& name) const;
    std::string get_embed_value(const std::string& name) const;
    bool load_embed(const std::string& name, const std::string& file_name);
    void load_embed_stream(const std::string& embed_name, const std::string& stream_name, uint32_t option);
    void add_embed_sprite(void* builder, int a, int b, const std::string& sprite_name, const std::string& embed_name);

    bool unloaded() const { return unloaded_; }
    asIScriptModule* module() const { return container_ ? container_->module() : nullptr; }
    asIScriptObject* owner() const { return owner_; }
    // Replaces the owner (counted); for an API read back from bytes.
    void set_owner(asIScriptObject* owner);
    const ktPluginMetadata& metadata() const { return metadata_; }
    // What this plug-in's strings, arrays and dictionaries hold.
    ktPluginMemory* memory() const { return memory_; }

    // The live remote objects bound to this API.
    void add_remote(ktRemoteScriptObject* remote);
    void remove_remote(ktRemoteScriptObject* remote);

    // Lets go of the compiled module (the plug-in engine is going away).
    void release_module();

private:
    explicit ktScriptApi(asIScriptObject* owner);
    bool build_from_sources(const std::vector<ktPluginSource>& sources, const std::string& entry_name,
                            const std::vector<ktPluginEmbed>* embeds, const std::string& shown_path);
    bool load_trusted_blob(const std::string& blob);
    bool check_globals();
    void apply_metadata(const ktPluginMetadata& records);
    void find_types_implementing(const char* interface_name, CScriptArray* out);

    ktPluginMetadata metadata_;
    ktModuleContainer* container_ = nullptr;
    std::string blob_;
    asIScriptObject* owner_ = nullptr;
    asITypeInfo* owner_type_ = nullptr;
    std::set<std::string> creatable_;
    std::set<ktRemoteScriptObject*> remotes_;
    bool unloaded_ = false;
    ktPluginMemory* memory_ = ktPluginMemory::create();
};

// The pre-processor word a plug-in source is built with: "ENTRYPOINT_" and
// the name upper-cased, anything but A-Z as "_".
std::string plugin_entry_word(const std::string& name);

// Whether `file_name` may be read from the embeds folder.
bool embed_file_name_allowed(const std::string& file_name);
