// Level loading's calls into the script host: which module holds an
// entity class, and the entity's `on_load` run with the host's error report.

#include "levels/entity_script.h"
#include "script/script_host.h"

asIScriptModule* module_of(asIScriptEngine* engine, const std::string& class_name)
{
    if(kt_script_host && kt_script_host->engine() == engine && kt_script_host->module())
        return kt_script_host->module();
    // Without the host (tools, tests): the first module that has the class.
    for(asUINT m = 0; m < engine->GetModuleCount(); ++m)
    {
        asIScriptModule* mod = engine->GetModuleByIndex(m);
        if(mod && mod->GetTypeInfoByName(class_name.c_str())) return mod;
    }
    return nullptr;
}

static asIScriptFunction* entity_load_method(asIScriptEngine* engine, asIScriptModule* mod)
{
    if(kt_script_host && kt_script_host->engine() == engine) return kt_script_host->entity_load_method();
    asITypeInfo* entity = mod ? mod->GetTypeInfoByName("entity") : nullptr;
    return entity ? entity->GetMethodByName("on_load", true) : nullptr;
}

void call_load_method(asIScriptEngine* engine, asIScriptModule* mod, asIScriptObject* object)
{
    asIScriptFunction* method = entity_load_method(engine, mod);
    if(!method) return;
    // Only objects of classes derived from `entity` have the method.
    asITypeInfo* owner = method->GetObjectType();
    if(!owner || !object->GetObjectType()->DerivesFrom(owner)) return;
    asIScriptContext* ctx = engine->RequestContext();
    if(!ctx) return;
    if(ctx->Prepare(method) >= 0 && ctx->SetObject(object) >= 0)
    {
        if(kt_script_host && kt_script_host->engine() == engine)
            execute_with_report(kt_script_host, ctx, false);
        else
            ctx->Execute();
    }
    engine->ReturnContext(ctx);
}
