// The edge between the C toolkits and the shell's C++: a function that GLib, GTK
// or WebKit calls runs whatever of its body may throw through `sem_excecao`,
// because an exception cannot unwind through their frames.
#pragma once

#include <exception>

namespace casca {

// Returns what `corpo()` returns; when it throws, what `falha(motivo)` returns,
// `motivo` being the exception's text. `falha` gives the answer that the
// caller's contract allows for a failure (a request finished with an error, a
// page call rejected, a signal's default) and must not throw itself: an
// exception there ends the process instead of crossing the C frames.
template <class Corpo, class Falha>
auto sem_excecao(Corpo&& corpo, Falha&& falha) noexcept -> decltype(corpo()) {
  try {
    return corpo();
  } catch (const std::exception& e) {
    return falha(e.what());
  } catch (...) {
    return falha("unknown exception");
  }
}

}  // namespace casca
