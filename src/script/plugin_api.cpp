/*
 * Loads one plug-in into the plug-in engine and keeps the result in a ktModuleContainer owned by a
 * ktScriptApi. There are two ways in: it compiles the plug-in's sources, or it loads bytecode from
 * a blob this installation sealed. load_script picks the path while holding the plug-in engine's
 * mutex: sealed blobs go to load_trusted_blob, while sources from the user folders or carried in a
 * foreign blob go to build_from_sources. That build resolves includes through add_section, gathers
 * metadata and embeds, then writes and seals a new blob. Both paths end in check_globals, and the
 * remaining methods serve the main module with remote types, entity creation limited to creatable
 * types, type lists and embed lookups.
 */
#include "script/plugin_api.h"

#include "core/log.h"
#include "core/paths.h"
#include "script/bytecode_cache.h"
#include "script/compile_report.h"
#include "script/generic_values.h"
#include "script/plugin_engine.h"
#include "script/plugin_source_check.h"
#include "script/remote_objects.h"
#include "script/script_host.h"

#include <scriptarray/scriptarray.h>
#include <scriptbuilder/scriptbuilder.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

ktEmbedStreamLoader kt_embed_stream_loader = nullptr;
ktEmbedSpriteAdder kt_embed_sprite_adder = nullptr;

namespace {

// Reads in binary into `out`. It returns false only when the file cannot be opened or the stream
// goes bad, so an empty file reads as true with an empty string.
bool read_whole_file(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if(!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return !f.bad();
}

// Joins a declaration's metadata strings with newlines, with no newline at the end. An empty list
// gives an empty string, which callers take as no metadata.
std::string join_metadata(const std::vector<std::string>& items)
{
    std::string out;
    for(const std::string& s : items)
    {
        if(!out.empty()) out += "\n";
        out += s;
    }
    return out;
}

// Where a plug-in's sections come from while it builds: files under its
// folder (compiling from source) or the sections a blob carries.
struct SectionSource {
    std::string folder; // from files; empty otherwise
    // Set only when building from a blob; add_section then looks names up here instead of reading
    // the disk.
    const std::vector<ktPluginSource>* carried = nullptr;
    std::vector<ktPluginSource> recorded; // what was built, for the blob
    // Stays at or below kPluginSourceMaxBytes, because a section that would pass the limit is
    // refused before it is counted.
    size_t bytes = 0;                     // of all sections so far
    // Set by every refusal, so build_from_sources discards the module even when BuildModule itself
    // returned success.
    bool failed = false;
};

// A compiler error about the plug-in's sources, so it reaches the log and
// the editor like the compiler's own.
int refuse_section(SectionSource& src, asIScriptEngine* engine, const std::string& from, const std::string& text)
{
    // Returning -1 lets callers hand the refusal straight back to the builder as a failed section.
    if(engine) engine->WriteMessage(from.c_str(), 0, 0, asMSGTYPE_ERROR, text.c_str());
    src.failed = true;
    return -1;
}

std::string folder_of(const std::string& section)
{
    // The directory part of a section name, used to resolve that section's includes. For example,
    // "fx/sound.as" gives "fx" and "main.as" gives an empty string.
    const size_t slash = section.rfind('/');
    return slash == std::string::npos ? std::string() : section.substr(0, slash);
}

// Adds the section `name` (as written in an include of `from`, or the
// plug-in's entry file when `from` is empty).
int add_section(SectionSource& src, CScriptBuilder& builder, const std::string& from, const std::string& written)
{
    asIScriptEngine* engine = builder.GetEngine();
    // An include resolves against the folder of the section that includes it. An empty result
    // means the path would leave the plug-in's folder.
    const std::string name = plugin_name_in_folder(folder_of(from), written);
    const std::string what = from.empty() ? "Plugin file" : "Include";
    if(name.empty()) return refuse_section(src, engine, from, what + " '" + written + "' leaves the plugin's folder");
    // A section already recorded returns 0, so repeated or circular includes add nothing twice.
    for(const ktPluginSource& s : src.recorded)
        if(s.name == name) return 0; // already in
    std::string text;
    bool found = false;
    if(src.carried)
    {
        // Carried sections are searched in full, so if a blob lists a name twice the last text
        // wins.
        for(const ktPluginSource& s : *src.carried)
            if(s.name == name)
            {
                text = s.text;
                found = true;
            }
    }
    else if(std::ifstream(src.folder + name))
    {
        // A second check on the file as it sits on disk, separate from the name check above.
        if(!plugin_file_in_folder(src.folder, name))
            return refuse_section(src, engine, from, what + " '" + written + "' leaves the plugin's folder");
        std::error_code ec;
        // The size is checked before reading, so an oversized file is refused without loading it.
        // For example, with a limit of 1000 and 900 bytes already used, a 150-byte file fails
        // because 150 > 100.
        const auto size = std::filesystem::file_size(src.folder + name, ec);
        if(!ec && size > kPluginSourceMaxBytes - src.bytes)
            return refuse_section(src, engine, name,
                                  "Plugin sources are larger than " + std::to_string(kPluginSourceMaxBytes) + " bytes");
        // An error reading the size leaves found false, so the section is reported missing.
        found = !ec && read_whole_file(src.folder + name, text);
    }
    if(!found)
    {
        // A missing section is only logged, not written through the engine, but it still fails the
        // build.
        kt_log << "Could not find script section '" << name << "'\n";
        src.failed = true;
        return -1;
    }
    // Checked again on the text itself, which covers carried sections and files whose size could
    // not be read. Because bytes never exceeds the limit, the subtraction cannot wrap.
    if(text.size() > kPluginSourceMaxBytes - src.bytes)
        return refuse_section(src, engine, name,
                              "Plugin sources are larger than " + std::to_string(kPluginSourceMaxBytes) + " bytes");
    src.bytes += text.size();
    // The bytes are counted before the nesting check, so a refused section still uses up budget;
    // the build fails either way.
    const std::string problem = plugin_source_nesting_problem(text);
    if(!problem.empty()) return refuse_section(src, engine, name, "Plugin source " + problem);
    // Recorded before it goes to the builder, which processes its includes straight away. Any
    // include naming this section again is then seen as already in, and the blob and error quotes
    // get exactly this text.
    src.recorded.push_back({name, text});
    return builder.AddSectionFromMemory(name.c_str(), text.c_str(), unsigned(text.size()));
}

int include_callback(const char* include, const char* from, CScriptBuilder* builder, void* param)
{
    // param is the SectionSource that build_from_sources passed to SetIncludeCallback. Null names
    // are passed on as empty strings.
    auto* src = static_cast<SectionSource*>(param);
    return add_section(*src, *builder, from ? from : "", include ? include : "");
}

enum class EmbedFile {
    read,
    missing,
    outside
};

// Reads the file an EMBED_ global names from the first of `folders` that has
// it; one that leads out of its folder is never read.
EmbedFile read_embed_file(const std::vector<std::string>& folders, const std::string& name, std::string& out)
{
    // The first folder that can open the name decides the result; later folders are not tried,
    // even if the file is refused there.
    for(const std::string& folder : folders)
    {
        if(!std::ifstream(folder + name)) continue;
        if(!plugin_file_in_folder(folder, name)) return EmbedFile::outside;
        std::error_code ec;
        const auto size = std::filesystem::file_size(folder + name, ec);
        // An embed travels inside the blob, whose lengths are 32 bits.
        if(ec || size > UINT32_MAX / 2) return EmbedFile::missing;
        return read_whole_file(folder + name, out) ? EmbedFile::read : EmbedFile::missing;
    }
    return EmbedFile::missing;
}

} // namespace

// --- Module containers -------------------------------------------------------------

ktModuleContainer::~ktModuleContainer()
{
    // Each embed holds the reference set_embed took over; they are released before the module is
    // discarded.
    for(auto& [name, data] : embeds_)
        if(data) data->release();
    embeds_.clear();
    if(module_) module_->Discard();
    module_ = nullptr;
}

void ktModuleContainer::set_embed(const std::string& name, ktImmutableRefBuffer* data)
{
    // operator[] creates a null slot for a new name, so the release below runs only when an embed
    // is replaced.
    ktImmutableRefBuffer*& slot = embeds_[name];
    if(slot) slot->release();
    slot = data;
}

ktImmutableRefBuffer* ktModuleContainer::embed(const std::string& name) const
{
    auto it = embeds_.find(name);
    return it == embeds_.end() ? nullptr : it->second;
}

// --- Names ---------------------------------------------------------------------------

std::string plugin_entry_word(const std::string& name)
{
    // For example, "my-plugin.as" gives "ENTRYPOINT_MY_PLUGIN_AS". Digits are not kept, so "v2.as"
    // gives "ENTRYPOINT_V__AS".
    std::string word = "ENTRYPOINT_";
    for(char c : name)
    {
        const char upper = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        word += (upper >= 'A' && upper <= 'Z') ? upper : '_';
    }
    return word;
}

bool embed_file_name_allowed(const std::string& f)
{
    // Rejects absolute names, names starting with a dot such as "../x", and names ending in a
    // slash.
    if(f.empty() || f[0] == '/' || f[0] == '.' || f.back() == '/') return false;
    // A dot right after a slash or an empty path part is refused anywhere, so "a/../b" and "a//b"
    // fail while "sounds/hit.ogg" passes.
    if(f.find("/.") != std::string::npos || f.find("//") != std::string::npos) return false;
    for(char c : f)
    {
        // Only ASCII letters, digits, dot, space and slash pass; backslashes, colons and non-ASCII
        // bytes are refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == ' ' || c == '/';
        if(!ok) return false;
    }
    return true;
}

// --- The API ---------------------------------------------------------------------------

ktScriptApi::ktScriptApi(asIScriptObject* owner) : owner_(owner), owner_type_(owner ? owner->GetObjectType() : nullptr)
{
    // The owner stays counted until the destructor or set_owner releases it. The API is listed
    // with the plug-in engine here and removed again in the destructor.
    if(owner_) owner_->AddRef();
    if(ktPluginEngine* plugins = kt_plugin_engine()) plugins->add_api(this);
}

ktScriptApi* ktScriptApi::create(asIScriptObject* owner)
{
    auto* api = new ktScriptApi(owner);
    notify_cross_module_gc(api, "kt_script_api");
    return api;
}

void ktScriptApi::set_owner(asIScriptObject* owner)
{
    // Adding the new reference before releasing the old one keeps a call with the current owner
    // from dropping its last count.
    if(owner) owner->AddRef();
    if(owner_) owner_->Release();
    owner_ = owner;
    owner_type_ = owner ? owner->GetObjectType() : nullptr;
}

ktScriptApi::~ktScriptApi()
{
    // The API leaves the live list first. Its remote objects are then dropped before the module is
    // released, and the memory budget goes last.
    if(ktPluginEngine* plugins = kt_plugin_engine()) plugins->remove_api(this);
    unload_remote_objects();
    release_module();
    if(owner_) owner_->Release();
    owner_ = nullptr;
    memory_->release();
}

void ktScriptApi::visit_references(ktReferenceVisitor& visitor)
{
    // The visitor works on local copies and may change them; whatever it leaves, including null,
    // is written back to owner_ and container_.
    void* owner = owner_;
    visitor.visit_script(owner, owner_type_);
    owner_ = static_cast<asIScriptObject*>(owner);
    ktRefCounted* container = container_;
    visitor.visit(container);
    container_ = static_cast<ktModuleContainer*>(container);
}

void ktScriptApi::release_module()
{
    if(container_) container_->release();
    container_ = nullptr;
}

void ktScriptApi::add_remote(ktRemoteScriptObject* remote) { remotes_.insert(remote); }
void ktScriptApi::remove_remote(ktRemoteScriptObject* remote) { remotes_.erase(remote); }

void ktScriptApi::unload_remote_objects()
{
    // Once this is set, find_remote_type, create_entity_object and find_types_implementing do
    // nothing; no code here ever clears it.
    unloaded_ = true;
    std::set<ktRemoteScriptObject*> remotes;
    // Swapped out first, so a drop_object that calls remove_remote does not change the set being
    // walked.
    remotes.swap(remotes_);
    for(ktRemoteScriptObject* r : remotes) r->drop_object();
}

bool ktScriptApi::load_script(const std::string& name_or_blob, bool from_source)
{
    ktPluginEngine* plugins = kt_plugin_engine();
    if(!plugins || !plugins->engine())
    {
        kt_log << "No plugin engine to load into\n";
        return false;
    }
    // The mutex is recursive, so a thread that already holds it can load again.
    std::lock_guard<std::recursive_mutex> lock(plugins->mutex());

    // A null embeds pointer is what tells build_from_sources to read from the user folders.
    if(from_source) return build_from_sources({}, name_or_blob, nullptr, std::string());

    uint8_t key[kPluginKeyBytes];
    // Bytecode is loaded only from a blob whose MAC matches this installation's key. Without a
    // key, every blob takes the compile path below.
    if(plugin_signing_key(key) && plugin_blob_sealed_with(name_or_blob, key)) return load_trusted_blob(name_or_blob);

    // Not written by this installation: its bytecode is never loaded. The
    // source it carries is compiled here instead.
    std::string error;
    std::optional<ktPluginBlobContents> contents = read_plugin_blob_contents(name_or_blob, error);
    if(!contents)
    {
        kt_log << "Plugin refused: it was not compiled by this installation (" << error << ")\n";
        return false;
    }
    // read_plugin_blob_contents refuses a blob with no sources, so front() always has an element.
    // The first section is both the entry point and the path shown in messages.
    return build_from_sources(contents->sources, contents->sources.front().name, &contents->embeds,
                              contents->sources.front().name);
}

bool ktScriptApi::build_from_sources(const std::vector<ktPluginSource>& carried, const std::string& entry_name,
                                     const std::vector<ktPluginEmbed>* carried_embeds, const std::string& shown_path)
{
    ktPluginEngine* plugins = kt_plugin_engine();
    asIScriptEngine* engine = plugins->engine();
    const std::string module_name = plugins->next_module_name();

    SectionSource source;
    // A non-null embeds pointer selects the blob path, so even a blob with no embeds compiles only
    // from its carried sections.
    if(carried_embeds)
    {
        source.carried = &carried;
    }
    else
    {
        const std::string user = get_user_directory();
        source.folder = user + "user/script_src/";
        // The entry file is looked for under script_src first. When it is not there, level_src is
        // used for it and for every include.
        if(!std::ifstream(source.folder + entry_name)) source.folder = user + "user/level_src/";
    }
    const std::string shown = carried_embeds ? shown_path : source.folder + entry_name;
    // Errors quote the sections as they were built, carried or read.
    ktCompileReport report([&source](const std::string& section, std::string& text) {
        for(const ktPluginSource& s : source.recorded)
            if(s.name == section)
            {
                text = s.text;
                return true;
            }
        return false;
    });

    CScriptBuilder builder;
    // Every include goes through add_section with the same SectionSource, so the size budget, the
    // duplicate check and the folder rules cover the whole plug-in.
    builder.SetIncludeCallback(include_callback, &source);
    // Lets sources test which entry file they are being built as.
    builder.DefineWord(plugin_entry_word(entry_name).c_str());
    if(builder.StartNewModule(engine, module_name.c_str()) < 0) return false;
    // The module's pointer is taken now so that each failure below can discard it.
    asIScriptModule* module = engine->GetModule(module_name.c_str(), asGM_ONLY_IF_EXISTS);
    if(add_section(source, builder, std::string(), entry_name) < 0)
    {
        if(module) module->Discard();
        return false;
    }
    int r = 0;
    {
        ktPluginCallScope scope(this); // global initialisers run plug-in code
        r = builder.BuildModule();
    }
    // A refusal recorded in source.failed discards the module even when BuildModule returned
    // success.
    if(r < 0 || source.failed)
    {
        if(module) module->Discard();
        return false;
    }

    // The previous module is released only after a successful build. From here on, a later failure
    // leaves the API with no module at all.
    release_module();
    container_ = new ktModuleContainer(module);

    // Keys are the class name, the class and property name, and the class and method declaration,
    // the same forms apply_metadata checks after a trusted load.
    ktPluginMetadata records;
    for(asUINT t = 0; t < module->GetObjectTypeCount(); ++t)
    {
        asITypeInfo* type = module->GetObjectTypeByIndex(t);
        const std::string class_name = type->GetName();
        const std::string text = join_metadata(builder.GetMetadataForType(type->GetTypeId()));
        if(!text.empty()) records.classes[class_name] = text;
        for(asUINT p = 0; p < type->GetPropertyCount(); ++p)
        {
            const std::string ptext = join_metadata(builder.GetMetadataForTypeProperty(type->GetTypeId(), int(p)));
            const char* pname = nullptr;
            type->GetProperty(p, &pname);
            if(!ptext.empty() && pname) records.properties[{class_name, pname}] = ptext;
        }
        for(asUINT m = 0; m < type->GetMethodCount(); ++m)
        {
            // The builder files a method's metadata under the class's own
            // (virtual) method, not the implementation behind it.
            asIScriptFunction* method = type->GetMethodByIndex(m, true);
            const std::string mtext = join_metadata(builder.GetMetadataForTypeMethod(type->GetTypeId(), method));
            // The declaration is taken without class name, namespace or parameter names, which is
            // the form apply_metadata later passes to GetMethodByDecl.
            if(!mtext.empty()) records.methods[{class_name, method->GetDeclaration(false, false, false)}] = mtext;
        }
    }
    metadata_ = records;

    // Embeds: carried ones as they came; otherwise the files the EMBED_
    // globals name.
    std::vector<ktPluginEmbed> embeds;
    if(carried_embeds)
    {
        embeds = *carried_embeds;
    }
    else
    {
        const std::string user = get_user_directory();
        // Embed files are looked for under embed_src first, then script_src.
        const std::vector<std::string> folders = {user + "user/embed_src/", user + "user/script_src/"};
        for(asUINT i = 0; i < module->GetGlobalVarCount(); ++i)
        {
            const char* name = nullptr;
            int type_id = 0;
            module->GetGlobalVar(i, &name, nullptr, &type_id);
            // Only string globals whose names start with EMBED_ count, and the string's value is
            // the file name. For example, EMBED_logo = "art/logo.png" becomes an embed named
            // "logo", the name without its six-character prefix.
            if(!name || std::string(name).rfind("EMBED_", 0) != 0) continue;
            if(type_id != engine->GetTypeIdByDecl("string")) continue;
            const auto* file = static_cast<const std::string*>(module->GetAddressOfGlobalVar(i));
            if(!file) continue;
            // The file name is resolved against an empty folder, so it is taken relative to the
            // embed folders themselves; an empty result counts as leaving them.
            const std::string in_folder = plugin_name_in_folder(std::string(), *file);
            std::string data;
            const EmbedFile found = in_folder.empty() ? EmbedFile::outside : read_embed_file(folders, in_folder, data);
            // A name that leaves its folder fails the whole build. A missing or unreadable file is
            // skipped, and the plug-in loads without that embed.
            if(found == EmbedFile::outside)
            {
                const std::string text = "Embed '" + *file + "' of " + name + " leaves its folder";
                engine->WriteMessage(shown.c_str(), 0, 0, asMSGTYPE_ERROR, text.c_str());
                // The new module was already installed, so it is released here instead of being
                // left loaded.
                release_module();
                return false;
            }
            if(found == EmbedFile::read) embeds.push_back({std::string(name).substr(6), data});
        }
    }
    // Each buffer is created with one reference, which the container takes over.
    for(const ktPluginEmbed& e : embeds) container_->set_embed(e.name, new ktImmutableRefBuffer(e.data));

    // The blob holds the bytecode, then metadata, embeds and the recorded sources. Each offset is
    // the byte length written before its section starts, and seal_plugin_blob then appends the
    // trailer and the MAC.
    BitStream out;
    ktScriptByteCodeStream stream(out);
    // Debug information is kept, since the strip flag is false.
    module->SaveByteCode(&stream, false);
    ktPluginTrailer offsets;
    offsets.metadata_offset = out.byte_length();
    write_plugin_metadata(out, records);
    offsets.embeds_offset = out.byte_length();
    write_plugin_embeds(out, embeds);
    offsets.sources_offset = out.byte_length();
    write_plugin_sources(out, source.recorded);
    uint8_t key[kPluginKeyBytes];
    // Without a key of our own the blob is sealed with a throwaway one: it
    // still travels, and is compiled again from its source where it lands.
    if(!plugin_signing_key(key)) randombytes_buf(key, sizeof key);
    blob_ = seal_plugin_blob(std::string(reinterpret_cast<const char*>(out.data()), out.byte_length()), offsets, key);
    kt_log << "Compiled " << uint32_t(blob_.size()) << " bytes from '" << shown << "'\n";

    // blob_ and the embeds are already set, and they stay set even if this check then releases the
    // module.
    return check_globals();
}

bool ktScriptApi::load_trusted_blob(const std::string& blob)
{
    ktPluginEngine* plugins = kt_plugin_engine();
    asIScriptEngine* engine = plugins->engine();
    const std::string module_name = plugins->next_module_name();
    asIScriptModule* module = engine->GetModule(module_name.c_str(), asGM_ALWAYS_CREATE);
    if(!module) return false;

    std::string bytes = blob;
    BitStream in(bytes.data(), uint32_t(bytes.size()));
    ktScriptByteCodeStream stream(in);
    int r = 0;
    {
        ktPluginCallScope scope(this);
        // Loading bytecode can run global initialisers, so it happens inside a call scope, just as
        // a build does.
        r = module->LoadByteCode(&stream);
    }
    if(r < 0)
    {
        module->Discard();
        return false;
    }
    // As with a build, the previous module is released only once the new one has loaded.
    release_module();
    container_ = new ktModuleContainer(module);

    // The stream now sits just past the bytecode, where the metadata section begins. Metadata that
    // cannot be read leaves the API with none instead of failing the load.
    if(std::optional<ktPluginMetadata> records = read_plugin_metadata(in))
        apply_metadata(*records);
    else
        metadata_ = ktPluginMetadata{};
    // An unreadable embed section is not fatal; the plug-in then loads with no embeds. The sources
    // section is never read on this path.
    if(std::optional<std::vector<ktPluginEmbed>> embeds = read_plugin_embeds(in))
        for(ktPluginEmbed& e : *embeds) container_->set_embed(e.name, new ktImmutableRefBuffer(std::move(e.data)));
    // The blob is kept as given, seal included, so get_byte_code hands back the same bytes.
    blob_ = blob;
    return check_globals();
}

void ktScriptApi::apply_metadata(const ktPluginMetadata& records)
{
    // Records naming a class, or a class method, that the loaded module lacks are logged and
    // dropped. Properties are checked only for their class.
    metadata_ = ktPluginMetadata{};
    asIScriptModule* module = this->module();
    for(const auto& [name, text] : records.classes)
    {
        if(!module->GetTypeInfoByName(name.c_str()))
        {
            kt_log << "Could not find type '" << name << "'\n";
            continue;
        }
        metadata_.classes[name] = text;
    }
    for(const auto& [key, text] : records.properties)
    {
        if(!module->GetTypeInfoByName(key.first.c_str()))
        {
            kt_log << "Could not find type '" << key.first << "'\n";
            continue;
        }
        metadata_.properties[key] = text;
    }
    for(const auto& [key, text] : records.methods)
    {
        asITypeInfo* type = module->GetTypeInfoByName(key.first.c_str());
        if(!type)
        {
            kt_log << "Could not find type '" << key.first << "'\n";
            continue;
        }
        if(!type->GetMethodByDecl(key.second.c_str()))
        {
            kt_log << "Could not find function declaration '" << key.second << "' in '" << key.first << "'\n";
            continue;
        }
        metadata_.methods[key] = text;
    }
}

bool ktScriptApi::check_globals()
{
    asIScriptModule* module = this->module();
    // Any global that is not const refuses the plug-in and releases its module. A module with no
    // globals passes, and having no module fails.
    for(asUINT i = 0; module && i < module->GetGlobalVarCount(); ++i)
    {
        const char* name = nullptr;
        bool is_const = false;
        module->GetGlobalVar(i, &name, nullptr, nullptr, &is_const);
        if(!is_const)
        {
            kt_log << "Non const global variable '" << (name ? name : "") << "' not allowed\n";
            release_module();
            return false;
        }
    }
    return module != nullptr;
}

ktRemoteScriptType* ktScriptApi::find_remote_type(const std::string& name)
{
    asIScriptModule* module = this->module();
    // An unloaded API finds nothing, even though its module may still be there.
    asITypeInfo* type = module && !unloaded_ ? module->GetTypeInfoByName(name.c_str()) : nullptr;
    if(!type)
    {
        kt_log << "Failed to find class " << name << "\n";
        return nullptr;
    }
    return ktRemoteScriptType::create(this, type);
}

asIScriptObject* ktScriptApi::create_entity_object(const std::string& name)
{
    if(unloaded_) return nullptr;
    ktPluginEngine* plugins = kt_plugin_engine();
    // Types are created from the main module, falling back to the script host's module when the
    // plug-in engine has none.
    asIScriptModule* main = plugins ? plugins->main_module() : nullptr;
    if(!main && kt_script_host) main = kt_script_host->module();
    asITypeInfo* type = main ? main->GetTypeInfoByName(name.c_str()) : nullptr;
    bool allowed = false;
    // Creation is allowed when the type or any of its base types has a name given to
    // add_creatable_type. An unknown name leaves type null, so the loop never runs and main is
    // never used.
    for(asITypeInfo* t = type; t && !allowed; t = t->GetBaseType()) allowed = creatable_.count(t->GetName()) > 0;
    if(!allowed) return nullptr;
    auto* object = static_cast<asIScriptObject*>(main->GetEngine()->CreateScriptObject(type));
    if(!object) kt_log << "Alloc of " << name << " failed\n";
    return object;
}

void ktScriptApi::find_types_implementing(const char* interface_name, CScriptArray* out)
{
    asIScriptModule* module = this->module();
    if(!module || !out || unloaded_) return;
    // The interface is looked up in the whole engine, not in the module. If it is not registered,
    // no types are listed.
    asITypeInfo* interface_type = module->GetEngine()->GetTypeInfoByName(interface_name);
    for(asUINT t = 0; t < module->GetObjectTypeCount(); ++t)
    {
        asITypeInfo* type = module->GetObjectTypeByIndex(t);
        if(interface_type && type->Implements(interface_type))
        {
            std::string name = type->GetName();
            // InsertLast copies the name into the script array.
            out->InsertLast(&name);
        }
    }
}

bool ktScriptApi::has_embed_value(const std::string& name) const
{
    return container_ && container_->embed(name) != nullptr;
}

std::string ktScriptApi::get_embed_value(const std::string& name) const
{
    ktImmutableRefBuffer* data = container_ ? container_->embed(name) : nullptr;
    // Returns a copy of the embed's bytes. An unknown name and an empty embed both give an empty
    // string; has_embed_value tells them apart.
    return data ? std::string(data->view()) : std::string();
}

bool ktScriptApi::load_embed(const std::string& name, const std::string& file_name)
{
    // The file name is checked before any path is built, and a plug-in with no module cannot take
    // embeds.
    if(!embed_file_name_allowed(file_name) || !container_) return false;
    std::string data;
    // The path is relative to the process's current directory, unlike the user folders that builds
    // read from.
    if(!read_whole_file("content/plugins/embeds/" + file_name, data)) return false;
    // Replaces any embed of the same name, including one the blob carried.
    container_->set_embed(name, new ktImmutableRefBuffer(std::move(data)));
    return true;
}

void ktScriptApi::load_embed_stream(const std::string& embed_name, const std::string& stream_name, uint32_t option)
{
    std::unique_lock<std::recursive_mutex> lock;
    // When there is a host, its mutex is held for both the lookup and the hook call.
    if(kt_script_host) lock = std::unique_lock<std::recursive_mutex>(kt_script_host->host_mutex);
    ktImmutableRefBuffer* data = container_ ? container_->embed(embed_name) : nullptr;
    if(data && kt_embed_stream_loader) kt_embed_stream_loader(data, stream_name, option);
}

void ktScriptApi::add_embed_sprite(void* builder, int a, int b, const std::string& sprite_name,
                                   const std::string& embed_name)
{
    std::unique_lock<std::recursive_mutex> lock;
    if(kt_script_host) lock = std::unique_lock<std::recursive_mutex>(kt_script_host->host_mutex);
    ktImmutableRefBuffer* data = container_ ? container_->embed(embed_name) : nullptr;
    if(data && builder && kt_embed_sprite_adder) kt_embed_sprite_adder(builder, a, b, sprite_name, data);
}
