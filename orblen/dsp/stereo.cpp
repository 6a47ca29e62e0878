#include "orblen/dsp/stereo.h"

// The one instantiation of the stereo sample vector (declared extern in
// stereo.h), compiled at the library's optimisation level.
template class std::vector<vask::orblen::Stereo>;
