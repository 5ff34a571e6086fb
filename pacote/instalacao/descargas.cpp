#include "instalacao/descargas.hpp"

#include <system_error>

#include "pacote/transacao.hpp"

namespace pacote::instalacao {

namespace {

// Flushes in flight at once; they wait on the disk, not on a processor.
constexpr std::size_t threads_de_descarga = 8;
// Files written and not yet flushed, at most: each holds a descriptor.
constexpr std::size_t pendentes_no_maximo = 64;

}  // namespace

Descargas::~Descargas() {
  (void)concluir();
  {
    const std::lock_guard<std::mutex> l(m_);
    parar_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Descargas::entregar(plataforma::Descritor fd, std::string caminho, std::uint32_t modo) {
  std::unique_lock<std::mutex> l(m_);
  Trabalho t{entregues_++, std::move(fd), std::move(caminho), modo};
  if (threads_.size() < threads_de_descarga && threads_.size() < fila_.size() + 1) {
    try {
      threads_.emplace_back([this] { trabalhar(); });
    } catch (const std::system_error&) {
      // no thread to be had: flushed below, in turn, when there is none at all
    }
  }
  if (threads_.empty()) {
    l.unlock();
    fazer(t);
    return;
  }
  cv_.wait(l, [&] { return fila_.size() < pendentes_no_maximo; });
  fila_.push_back(std::move(t));
  cv_.notify_all();
}

bool Descargas::falhou() {
  const std::lock_guard<std::mutex> l(m_);
  return primeira_falha_.has_value();
}

Resultado<void> Descargas::concluir() {
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [&] { return feitos_ == entregues_; });
  if (primeira_falha_) return tornavex::falha(primeira_falha_->second);
  return {};
}

void Descargas::trabalhar() {
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    cv_.wait(l, [&] { return parar_ || !fila_.empty(); });
    if (fila_.empty()) return;
    Trabalho t = std::move(fila_.front());
    fila_.pop_front();
    cv_.notify_all();
    l.unlock();
    fazer(t);
    l.lock();
  }
}

void Descargas::fazer(Trabalho& t) {
  bool antes_falhou = false;
  {
    const std::lock_guard<std::mutex> l(m_);
    antes_falhou = primeira_falha_ && primeira_falha_->first < t.ordem;
  }
  Resultado<void> r{};
  if (!antes_falhou) {
    // On the disk before it gets its final mode, and long before the commit.
    if (auto d = plataforma::descarregar(t.fd.fd()); !d) {
      r = do_sistema(d.erro());
    } else {
      r = mudar_permissoes(t.caminho, t.modo);
    }
  }
  t.fd.fechar();
  const std::lock_guard<std::mutex> l(m_);
  if (!r && (!primeira_falha_ || t.ordem < primeira_falha_->first)) {
    primeira_falha_.emplace(t.ordem, std::move(r).erro());
  }
  ++feitos_;
  cv_.notify_all();
}

}  // namespace pacote::instalacao
