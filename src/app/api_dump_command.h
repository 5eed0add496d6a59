#pragma once
// `mopwright --dump-api FILE [--plugin]`: writes the script interface that
// module "main" (or, with --plugin, a plug-in) is compiled against, in the
// form editors and language servers read.

#include <string>

// Works in the content folder (the current folder); 0 on success, 1 when the
// interface could not be made or the file not written (said on stderr).
int run_dump_api(const std::string& file, bool plugin);
