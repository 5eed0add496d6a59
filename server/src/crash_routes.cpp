// The crash-report receiver: keeps the minidump, the engine log and the
// script stacks for a developer to read.

#include "server_context.h"

#include "online/service_text.h"

namespace {

void handle_crash(ktServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    const ktServerConfig& config = context.config;
    ktCrashReport report;
    const auto dump = form_field(request, "upload_file_minidump", config.minidump_max);
    const auto product = form_field(request, "prod", 64);
    const auto version = form_field(request, "ver", 32);
    const auto stacks = form_field(request, "angelstacks", 1u << 20);
    const auto log = form_field(request, "output.log", config.crash_log_max);
    if(!dump) return reply_text(response, 400, service_failure(1, "No minidump."));
    report.minidump = *dump;
    report.product = product.value_or("");
    report.version = version.value_or("");
    report.stacks = stacks.value_or("");
    report.log = log.value_or("");
    // Texts go into text columns: zero bytes would not survive there.
    for(std::string* text : {&report.product, &report.version, &report.stacks}) std::erase(*text, '\0');
    report.created = context.now();
    const auto id = context.store.add_crash(report);
    if(!id) return reply_text(response, 500, service_failure(9, "Could not store the report."));
    reply_text(response, 200, service_success(std::to_string(*id)));
}

} // namespace

void add_crash_routes(httplib::Server& server, ktServerContext& context)
{
    server.Post("/report_crash", [&context](const httplib::Request& request, httplib::Response& response) {
        handle_crash(context, request, response);
    });
}
