// The application mode: builds the run's state and the window, then runs the
// event loop on the calling (main) thread until the window closes.
#pragma once

namespace app {

// Returns the process exit code: 0 when the window closes, 101 after a fatal error.
int executar_aplicacao();

}  // namespace app
