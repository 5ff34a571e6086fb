// A pool of threads that start on demand. With a limit of idle time, a thread
// that has waited that long for work ends, so the pool shrinks after a burst.
// Threads are detached and share the queue through a shared record, so the pool
// may be dropped while tasks still run (the process may end during a long one).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace casca {

class Grupo {
 public:
  Grupo(std::size_t maximo, std::optional<std::chrono::seconds> ocioso);
  void enviar(std::function<void()> tarefa);

 private:
  struct Fila {
    std::mutex trava;
    std::condition_variable sinal;
    std::deque<std::function<void()>> tarefas;
    std::size_t threads = 0;
    std::size_t livres = 0;
    std::size_t maximo = 0;
    std::optional<std::chrono::seconds> ocioso;
  };
  static void trabalhar(std::shared_ptr<Fila> fila);
  std::shared_ptr<Fila> fila_;
};

// True on a thread of a pool: a fatal error there ends only the task.
bool em_tarefa();

}  // namespace casca
