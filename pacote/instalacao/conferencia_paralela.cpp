#include "instalacao/conferencia_paralela.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "instalacao/passagem.hpp"

namespace pacote::instalacao {

namespace {

// Threads that read at once, each with its buffers and its archive.
constexpr std::size_t leitores = 4;

// Entries are handed out in batches of about this many bytes, so that short
// entries do not cost a hand-over each.
constexpr std::uint64_t bytes_por_lote = leitura_antecipada_a_partir_de;

struct Lote {
  std::size_t de = 0, ate = 0;  // entries [de, ate) of the list
};

// How far a batch got: `feitos` entries passed, then the failure of the next one,
// or, when its reader could not open the entry or the archive, nothing more
// (the rest is read in turn afterwards).
struct Desfecho {
  std::size_t feitos = 0;
  Resultado<void> resultado{};
};

std::vector<Lote> em_lotes(std::span<const ConteudoAConferir> itens) {
  std::vector<Lote> lotes;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < itens.size(); ++i) {
    if (lotes.empty() || bytes >= bytes_por_lote) {
      lotes.push_back({i, i});
      bytes = 0;
    }
    ++lotes.back().ate;
    bytes += itens[i].arquivo->tamanho;
  }
  return lotes;
}

Resultado<void> conferir(zip_t* zip, Buffers& buffers, const ConteudoAConferir& item,
                         bool& aberta) {
  auto conteudo = ConteudoDaEntrada::abrir(zip, item.indice);
  aberta = conteudo.ok();
  TORNAVEX_PROPAGAR(conteudo);
  auto passagem =
      resumir_adiantado(buffers, item.arquivo->tamanho + 1,
                        [&](unsigned char* p, std::size_t n) { return conteudo->ler(p, n); });
  TORNAVEX_PROPAGAR(passagem);
  if (passagem->bytes != item.arquivo->tamanho || passagem->sha256 != item.arquivo->sha256) {
    return erro(TipoDeErro::recusa, "conteúdo do ZIP difere do manifesto");
  }
  return {};
}

// One reader, with an archive of its own: takes the next batch until there is
// none, or none before the first failure found so far.
struct Leitor {
  std::span<const ConteudoAConferir> itens;
  const std::vector<Lote>& lotes;
  std::vector<Desfecho>& desfechos;
  std::atomic<std::size_t>& proximo;
  std::atomic<std::size_t>& primeira_falha;

  void operator()(zip_t* zip) const {
    Buffers buffers;
    for (;;) {
      const std::size_t l = proximo.fetch_add(1);
      if (l >= lotes.size() || l > primeira_falha.load()) return;
      Desfecho& d = desfechos[l];
      for (std::size_t i = lotes[l].de; i < lotes[l].ate; ++i) {
        bool aberta = false;
        auto r = conferir(zip, buffers, itens[i], aberta);
        if (!aberta) break;  // left to be read in turn
        if (!r) {
          d.resultado = std::move(r);
          std::size_t antes = primeira_falha.load();
          while (l < antes && !primeira_falha.compare_exchange_weak(antes, l)) {
          }
          break;
        }
        ++d.feitos;
      }
    }
  }
};

}  // namespace

Resultado<void> conferir_conteudos(const ParteAberta& parte,
                                   std::span<const ConteudoAConferir> itens) {
  const std::vector<Lote> lotes = em_lotes(itens);
  std::vector<Desfecho> desfechos(lotes.size());
  std::atomic<std::size_t> proximo{0};
  std::atomic<std::size_t> primeira_falha{std::numeric_limits<std::size_t>::max()};
  const Leitor leitor{itens, lotes, desfechos, proximo, primeira_falha};
  // The readers' archives are opened here, one thread at a time: reading an
  // archive's directory converts its times through the C library's time zone
  // state, which is not to be shared between threads.
  std::vector<Zip> zips;
  for (std::size_t t = 0; t < std::min(leitores, lotes.size()); ++t) {
    auto zip = abrir_zip(parte.parte);
    if (!zip) break;  // fewer readers
    zips.push_back(std::move(*zip));
  }
  {
    std::vector<std::jthread> threads;
    for (auto& zip : zips) {
      try {
        threads.emplace_back(leitor, zip.get());
      } catch (const std::system_error&) {
        break;  // fewer threads; with none, every entry is read in turn below
      }
    }
  }  // every reader is done here

  // Outcomes in entry order; what no reader got to is read here, in turn.
  Buffers buffers;
  for (std::size_t l = 0; l < lotes.size(); ++l) {
    TORNAVEX_PROPAGAR(std::move(desfechos[l].resultado));
    for (std::size_t i = lotes[l].de + desfechos[l].feitos; i < lotes[l].ate; ++i) {
      bool aberta = false;
      TORNAVEX_PROPAGAR(conferir(parte.zip.get(), buffers, itens[i], aberta));
    }
  }
  return {};
}

}  // namespace pacote::instalacao
