// The removal of an installed product.
#include <string>
#include <vector>

#include "instalacao/modo_sistema.hpp"
#include "pacote/registro.hpp"
#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"

namespace app {

namespace {

struct Afastada {
  std::string caminho;  // as recorded
  std::string ao_lado;  // its name while set aside
};

// The folders that hold the names a removal changed: each parent once, in order.
std::vector<std::string> pais_de(const std::vector<Afastada>& afastadas) {
  std::vector<std::string> pais;
  for (const auto& a : afastadas) {
    const auto pai = pacote::pasta_pai(a.caminho);
    if (pai && !pacote::caminho_na_lista(*pai, pais)) pais.push_back(*pai);
  }
  return pais;
}

tornavex::Resultado<void, pacote::ErroDoPacote> descarregar_pastas(
    const std::vector<std::string>& pastas) {
  for (const auto& pasta : pastas) {
    if (auto r = plataforma::descarregar_pasta(pasta); !r) return pacote::do_sistema(r.erro());
  }
  return {};
}

// Until the record is gone the product must stay whole: every folder goes back
// under its own name, last first. A failure here cannot be helped any further.
void desfazer(const std::vector<Afastada>& afastadas) {
  for (auto it = afastadas.rbegin(); it != afastadas.rend(); ++it) {
    (void)plataforma::renomear(it->ao_lado, it->caminho);
  }
}

// Steps under the lock; the caller releases it on every road.
tornavex::Resultado<void, pacote::ErroDoPacote> remover_travado(std::string_view produto,
                                                                const pacote::Locais& locais) {
  const auto registro = pacote::ler_registro(produto, locais);
  if (!registro) {
    return pacote::erro(pacote::TipoDeErro::recusa, "este produto não está instalado pelo Hub");
  }

  std::vector<Afastada> afastadas;
  for (const auto& pasta : registro->pastas) {
    if (auto sem_links = pacote::sem_links_no_caminho(pasta); !sem_links.ok()) {
      desfazer(afastadas);
      return tornavex::falha(std::move(sem_links).erro());
    }
    // A folder already gone has nothing to remove.
    if (!plataforma::estado(pasta).ok()) continue;
    const auto pai_da_pasta = pacote::pasta_pai(pasta);
    if (!pai_da_pasta) continue;
    const std::string ao_lado =
        pacote::juntar(*pai_da_pasta, ".tnvremover-" + pacote::sufixo_unico());
    if (auto movida = plataforma::renomear(pasta, ao_lado); !movida.ok()) {
      desfazer(afastadas);
      return pacote::do_sistema(movida.erro());
    }
    afastadas.push_back({pasta, ao_lado});
  }
  // The folders are out of place on the disk before the record goes: after a
  // power cut no folder is left where a record no longer vouches for it.
  if (auto r = descarregar_pastas(pais_de(afastadas)); !r) {
    desfazer(afastadas);
    return r;
  }

  const std::string arquivo_do_registro =
      pacote::juntar(locais.instalados, std::string(produto) + ".json");
  if (auto removido = plataforma::remover_arquivo(arquivo_do_registro); !removido.ok()) {
    desfazer(afastadas);
    return pacote::do_sistema(removido.erro());
  }
  // Success is told only once the record's removal is on the disk; past it
  // nothing is undone.
  if (auto r = descarregar_pastas({locais.instalados}); !r) return r;

  // The product is no longer installed; what cannot be deleted now stays under
  // its aside name.
  for (const auto& afastada : afastadas) {
    const auto st = plataforma::estado_sem_seguir(afastada.ao_lado);
    if (!st.ok()) return pacote::do_sistema(st.erro());
    const auto apagada = S_ISDIR(st->st_mode) ? plataforma::remover_tudo(afastada.ao_lado)
                                              : plataforma::remover_arquivo(afastada.ao_lado);
    if (!apagada.ok()) return pacote::do_sistema(apagada.erro());
  }
  return {};
}

}  // namespace

ResultadoDoFilho remover_produto(std::string_view produto, const pacote::Locais& locais) {
  if (!pacote::ler_registro(produto, locais)) {
    return tornavex::falha(
        FalhaDoFilho{CodigoDeSaida::nao_instalado, "produto não instalado pelo Hub"});
  }
  const auto trava = pacote::travar_produto(locais.instalados, produto);
  if (!trava.ok()) return tornavex::falha(codigo_de_saida(trava.erro()));

  const auto resultado = remover_travado(produto, locais);
  (void)plataforma::remover_arquivo(*trava);
  if (!resultado.ok()) return tornavex::falha(codigo_de_saida(resultado.erro()));
  return {};
}

}  // namespace app
