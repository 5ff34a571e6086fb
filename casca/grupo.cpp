#include "grupo.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace casca {

namespace {
thread_local bool g_em_tarefa = false;
}

bool em_tarefa() { return g_em_tarefa; }

Grupo::Grupo(std::size_t maximo, std::optional<std::chrono::seconds> ocioso)
    : fila_(std::make_shared<Fila>()) {
  fila_->maximo = maximo;
  fila_->ocioso = ocioso;
}

void Grupo::enviar(std::function<void()> tarefa) {
  bool nova_thread = false;
  {
    std::lock_guard trava(fila_->trava);
    fila_->tarefas.push_back(std::move(tarefa));
    // A new thread only when every thread is busy: a task that blocks never
    // holds back the ones queued after it, up to the limit.
    if (fila_->livres < fila_->tarefas.size() && fila_->threads < fila_->maximo) {
      ++fila_->threads;
      nova_thread = true;
    }
  }
  if (nova_thread) {
    try {
      std::thread(trabalhar, fila_).detach();
    } catch (const std::exception& e) {
      // Without a new thread the queued task would wait for a busy one forever.
      std::fprintf(stderr, "%s:%d: cannot start a pool thread: %s\n", __FILE__, __LINE__, e.what());
      std::_Exit(101);
    }
  } else {
    fila_->sinal.notify_one();
  }
}

void Grupo::trabalhar(std::shared_ptr<Fila> fila) {
  g_em_tarefa = true;
  std::unique_lock trava(fila->trava);
  for (;;) {
    ++fila->livres;
    bool tem_tarefa;
    if (fila->ocioso) {
      tem_tarefa =
          fila->sinal.wait_for(trava, *fila->ocioso, [&] { return !fila->tarefas.empty(); });
    } else {
      fila->sinal.wait(trava, [&] { return !fila->tarefas.empty(); });
      tem_tarefa = true;
    }
    --fila->livres;
    if (!tem_tarefa) {
      --fila->threads;
      return;
    }
    auto tarefa = std::move(fila->tarefas.front());
    fila->tarefas.pop_front();
    trava.unlock();
    try {
      tarefa();
    } catch (const std::exception& e) {
      // A task that stopped on a fatal error ends alone; its reply (if any) is
      // answered by the dropped reply's own fallback.
      std::fprintf(stderr, "task ended: %s\n", e.what());
    }
    tarefa = nullptr;
    trava.lock();
  }
}

}  // namespace casca
