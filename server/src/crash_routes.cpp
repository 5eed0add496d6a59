// The crash-report receiver: keeps the minidump, the engine log and the
// script stacks for a developer to read.

#include "server_context.h"
#include "validation.h"

#include "online/service_text.h"

namespace {

void handle_crash(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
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
    // The stacks are kept as the bytes that came; the two short names go into
    // text columns, so they are made valid UTF-8 without zero bytes.
    for(std::string* text : {&report.product, &report.version}) *text = printable_utf8(*text);
    report.created = context.now();
    const auto id = context.store.add_crash(report, config.crash_total_max);
    if(!id) return reply_text(response, 500, service_failure(9, "Could not store the report."));
    reply_text(response, 200, service_success(std::to_string(*id)));
}

} // namespace

void add_crash_routes(ktHttpServer& server, ktServerContext& context)
{
    server.route({"POST"}, exact_path("/report_crash"), context.config.crash_report_max,
                 bind_route(context, handle_crash),
                 admit_per_address(context, context.guards->crash_reports,
                                   service_failure(6, "Too many reports from this address, try again later.")));
}
