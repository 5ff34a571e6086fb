/*
 * Implements the digest passes: resumir reads, hashes and hands on each chunk through the first
 * buffer on the calling thread, while resumir_adiantado starts ler_adiante on its own thread to
 * fill buffers ahead of the hashing. The two sides share a Fila under one mutex: lidos counts
 * chunks filled, entregues chunks consumed, and their difference never exceeds Buffers::quantos,
 * so slot lidos % quantos is free to fill and slot entregues % quantos holds the next chunk.
 * Leitor's destructor sets parar and joins the reader whichever way the pass returns.
 */
#include "instalacao/passagem.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "pacote/assinatura.hpp"

namespace pacote::instalacao {

namespace {

// Never more than one buffer, and never more than the allowance left.
std::size_t pedido(std::uint64_t resta) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(resta, tamanho_do_buffer));
}

std::string_view bytes(const unsigned char* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// The chunks read ahead, in a ring of the spare buffers: the reader fills them in
// turn, the pass empties them in the same order.
struct Fila {
  std::mutex m;
  std::condition_variable cv;
  std::array<std::size_t, Buffers::quantos> tamanhos{};
  std::uint64_t lidos = 0, entregues = 0;
  bool fim = false, parar = false;
  std::optional<ErroDoPacote> falha;
};

void ler_adiante(Fila& fila, Buffers& buffers, std::uint64_t permitido, const Leitura& ler) {
  std::uint64_t resta = permitido;
  for (;;) {
    std::size_t vez = 0;
    {
      std::unique_lock<std::mutex> l(fila.m);
      // Waits while all quantos slots hold chunks not yet handed on.
      fila.cv.wait(l, [&] { return fila.parar || fila.lidos - fila.entregues < Buffers::quantos; });
      // resta reaching 0 means the allowance is used up, so reading stops.
      if (fila.parar || resta == 0) break;
      vez = static_cast<std::size_t>(fila.lidos % Buffers::quantos);
    }
    // The read runs outside the lock so the pass can hash earlier chunks meanwhile; slot vez is
    // not consumed until lidos is raised below.
    auto n = ler(buffers.b[vez].data(), pedido(resta));
    const std::lock_guard<std::mutex> l(fila.m);
    if (!n) {
      fila.falha = std::move(n).erro();
      break;
    }
    // A 0-byte read ends the content; fim is set after the loop.
    if (*n == 0) break;
    fila.tamanhos[vez] = *n;
    ++fila.lidos;
    resta -= *n;
    fila.cv.notify_all();
  }
  const std::lock_guard<std::mutex> l(fila.m);
  fila.fim = true;
  fila.cv.notify_all();
}

// Stops the reader and waits for it on every road out of the pass.
struct Leitor {
  Fila& fila;
  std::thread t;
  ~Leitor() {
    {
      const std::lock_guard<std::mutex> l(fila.m);
      fila.parar = true;
      fila.cv.notify_all();
    }
    if (t.joinable()) t.join();
  }
};

}  // namespace

Resultado<Passagem> resumir(Buffers& buffers, std::uint64_t permitido, const Leitura& ler,
                            const Entrega& entrega) {
  Sha256 sha;
  Passagem p;
  unsigned char* buffer = buffers.b[0].data();
  while (permitido > 0) {
    auto n = ler(buffer, pedido(permitido));
    TORNAVEX_PROPAGAR(n);
    if (*n == 0) break;
    sha.acrescentar(bytes(buffer, *n));
    if (entrega) TORNAVEX_PROPAGAR(entrega(buffer, *n));
    p.bytes += *n;
    permitido -= *n;
  }
  p.sha256 = hex_do_resumo(sha.concluir());
  return p;
}

Resultado<Passagem> resumir_adiantado(Buffers& buffers, std::uint64_t permitido, const Leitura& ler,
                                      const Entrega& entrega) {
  // Allowances up to four buffers are read in turn on the calling thread.
  if (permitido <= leitura_antecipada_a_partir_de) return resumir(buffers, permitido, ler, entrega);

  Fila fila;
  // Built before the thread starts so its destructor stops and joins the reader on every return,
  // including an early return from a failed entrega.
  Leitor leitor{fila, {}};
  try {
    leitor.t =
        std::thread(ler_adiante, std::ref(fila), std::ref(buffers), permitido, std::cref(ler));
  } catch (const std::system_error&) {
    return resumir(buffers, permitido, ler, entrega);  // no thread to be had: read in turn
  }

  Sha256 sha;
  Passagem p;
  for (;;) {
    std::size_t vez = 0, n = 0;
    {
      std::unique_lock<std::mutex> l(fila.m);
      fila.cv.wait(l, [&] { return fila.fim || fila.lidos > fila.entregues; });
      // Only once fim is set and every filled chunk has been handed on is a stored read failure
      // reported, so chunks read before it are hashed and delivered first.
      if (fila.lidos == fila.entregues) {
        if (fila.falha) return tornavex::falha(std::move(*fila.falha));
        break;
      }
      vez = static_cast<std::size_t>(fila.entregues % Buffers::quantos);
      n = fila.tamanhos[vez];
    }
    const unsigned char* dados = buffers.b[vez].data();
    sha.acrescentar(bytes(dados, n));
    if (entrega) TORNAVEX_PROPAGAR(entrega(dados, n));
    p.bytes += n;
    const std::lock_guard<std::mutex> l(fila.m);
    // Raising entregues frees the slot; the notify wakes a reader waiting for room.
    ++fila.entregues;
    fila.cv.notify_all();
  }
  p.sha256 = hex_do_resumo(sha.concluir());
  return p;
}

}  // namespace pacote::instalacao
