// The one instance of the tracer's process state (see process_state.hpp for why per process).
#include "tracer/core/process_state.hpp"

namespace tallyra {

ProcessState process_state = {};

}  // namespace tallyra
