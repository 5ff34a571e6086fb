// The full flushes of the staged files, several in flight at once.
//
// A flush waits for the disk, so files are handed over as soon as their bytes
// are written and a small pool of threads flushes them while the next files are
// copied: the disk gets many flushes to merge instead of one at a time. Each file
// gets its final mode only after its own flush has completed, and is closed
// after that; the caller waits for all of them before it writes the record.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pacote/erro.hpp"
#include "plataforma/arquivos.hpp"

namespace pacote::instalacao {

class Descargas {
 public:
  Descargas() = default;
  ~Descargas();
  Descargas(const Descargas&) = delete;
  Descargas& operator=(const Descargas&) = delete;

  // A file whose bytes are all written: it is flushed, then given `modo`, then
  // closed. After a failure of a file handed over earlier, it is only closed, as
  // nothing after a failure would have been done in turn.
  void entregar(plataforma::Descritor fd, std::string caminho, std::uint32_t modo);

  // Whether a file handed over so far has failed.
  [[nodiscard]] bool falhou();

  // Waits for every file handed over; the failure of the first one that failed,
  // in the order they were handed over.
  [[nodiscard]] Resultado<void> concluir();

 private:
  struct Trabalho {
    std::uint64_t ordem;
    plataforma::Descritor fd;
    std::string caminho;
    std::uint32_t modo;
  };
  void trabalhar();
  void fazer(Trabalho& t);

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Trabalho> fila_;
  std::uint64_t entregues_ = 0, feitos_ = 0;
  std::optional<std::pair<std::uint64_t, ErroDoPacote>> primeira_falha_;
  bool parar_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pacote::instalacao
