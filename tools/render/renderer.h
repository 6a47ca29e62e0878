#pragma once
// Runs one render: loads the plug-in with our host library, drives it block
// by block with the host transport, parameter points, side-chain and notes,
// and writes and reports the result. Returns the process exit code:
// 0 done, 1 usage or set-up error, 2 the plug-in refused a call,
// 3 the output holds non-finite samples.
#include <iosfwd>

#include "tools/render/render_options.h"

namespace vask::tools {

int runRender(const RenderOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vask::tools
