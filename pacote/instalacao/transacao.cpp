// The install transaction, as a story: lock the product, read what is
// installed, prove the package, stage it beside the install folders, write the
// new record, commit, and clean up on every road.
#include "pacote/transacao.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "instalacao/arquivo_zip.hpp"
#include "instalacao/paralelo.hpp"
#include "instalacao/passagem.hpp"
#include "instalacao/preparo.hpp"
#include "instalacao/verificacao.hpp"
#include "plataforma/arquivos.hpp"

namespace pacote {

namespace {

using instalacao::Buffers;
using instalacao::ParteAberta;

// What the transaction holds from the lock to its end: the clean-up of every
// road undoes exactly this.
struct EmCurso {
  std::vector<ParteAberta> partes;  // one per component, in manifest order
  std::vector<Troca> trocas;        // the staging folders made so far
  std::string registro_provisorio;  // the temporary record, once it exists
};

// Components whose parts are proved at once: each proof reads its part and
// then its entries on threads of its own.
constexpr std::size_t componentes_ao_mesmo_tempo = 4;

// Every part and archive proved against the signed manifest, before anything is
// created under the install folders. Components are proved side by side; the
// failure reported is that of the first failing component in manifest order.
Resultado<void> verificar(const Manifesto& m, const std::string& pasta_das_partes, EmCurso& e) {
  const std::size_t n = m.componentes.size();
  if (n == 0) return {};
  std::vector<std::optional<ParteAberta>> partes(n);
  std::vector<Buffers> buffers(std::min(n, componentes_ao_mesmo_tempo));
  const auto provar = [&](Buffers& b, std::size_t i) -> Resultado<void> {
    auto parte = instalacao::verificar_componente(m.componentes[i], pasta_das_partes, b);
    TORNAVEX_PROPAGAR(parte);
    partes[i] = std::move(*parte);
    return {};
  };
  TORNAVEX_PROPAGAR(instalacao::em_paralelo(std::span(buffers), n, provar));
  for (auto& parte : partes) e.partes.push_back(std::move(*parte));
  return {};
}

// Every component unpacked into its staging folder, every file on the disk with
// its final mode before this returns: the record may only name what survives a
// power cut.
Resultado<void> preparar(const Manifesto& m, const Locais& locais,
                         const std::optional<Registro>& antigo, EmCurso& e) {
  const instalacao::Preparo preparo{locais, antigo};
  for (std::size_t i = 0; i < m.componentes.size(); ++i) {
    TORNAVEX_PROPAGAR(
        instalacao::preparar_componente(preparo, m.componentes[i], e.partes[i], e.trocas));
  }
  return {};
}

// An update may not drop a component of the installed version: checked after
// staging and before anything is put in place, so a refusal changes nothing.
Resultado<void> conferir_componentes_mantidos(const std::optional<Registro>& antigo,
                                              const std::vector<Troca>& trocas) {
  if (!antigo) return {};
  for (const auto& pasta : antigo->pastas) {
    bool mantida = false;
    for (const auto& t : trocas) mantida = mantida || caminhos_iguais(pasta, t.destino);
    if (!mantida) {
      return erro(TipoDeErro::recusa,
                  "esta atualização remove componentes; desinstale a versão anterior primeiro");
    }
  }
  return {};
}

Registro montar_registro(const Manifesto& m, const Locais& locais,
                         const std::vector<Troca>& trocas) {
  Registro r;
  r.produto = m.produto;
  r.versao = m.versao;
  r.plataforma = m.plataforma;
  r.nome = m.nome;
  r.criado = hora_do_registro(static_cast<std::int64_t>(std::time(nullptr)));
  if (!m.abrir.empty()) r.abrir = juntar(locais.programas, m.abrir);
  r.legado_desinstalar = "";
  for (std::size_t i = 0; i < m.componentes.size(); ++i) {
    for (const auto& a : m.componentes[i].arquivos) {
      r.arquivos.push_back(ArquivoInstalado{juntar(trocas[i].destino, a.caminho), a.sha256,
                                            a.tamanho, a.modo, a.link});
    }
  }
  for (const auto& t : trocas) r.pastas.push_back(t.destino);
  return r;
}

// The new record in a temporary file beside the old one, whole, on the disk and
// with mode 0600 before the commit points at it. `e.registro_provisorio` is set
// as soon as the file exists, so the clean-up removes it on any failure.
Resultado<void> escrever_registro(const Registro& registro, const Locais& locais, EmCurso& e) {
  const std::string provisorio = juntar(locais.instalados, ".registro-" + sufixo_unico());
  auto aberto = plataforma::criar_exclusivo(provisorio, 0666);
  if (!aberto) return do_sistema(aberto.erro());
  e.registro_provisorio = provisorio;
  plataforma::Descritor fd = std::move(*aberto);
  auto texto = texto_do_registro(registro);
  TORNAVEX_PROPAGAR(texto);
  if (auto r = plataforma::escrever_tudo(fd.fd(), texto->data(), texto->size()); !r) {
    return do_sistema(r.erro());
  }
  if (auto r = plataforma::descarregar(fd.fd()); !r) return do_sistema(r.erro());
  fd.fechar();
  return mudar_permissoes(provisorio, 0600);
}

// Everything between the lock and the clean-up, in the order of the story.
Resultado<Registro> instalar_travado(const Manifesto& m, const std::string& pasta_das_partes,
                                     const Locais& locais, const std::optional<Registro>& antigo,
                                     EmCurso& e) {
  TORNAVEX_PROPAGAR(verificar(m, pasta_das_partes, e));
  TORNAVEX_PROPAGAR(preparar(m, locais, antigo, e));
  TORNAVEX_PROPAGAR(conferir_componentes_mantidos(antigo, e.trocas));

  Registro registro = montar_registro(m, locais, e.trocas);
  const std::string caminho_do_registro = juntar(locais.instalados, m.produto + ".json");
  TORNAVEX_PROPAGAR(sem_links_no_caminho(caminho_do_registro));
  TORNAVEX_PROPAGAR(escrever_registro(registro, locais, e));

  TORNAVEX_PROPAGAR(efetivar_trocas(e.trocas, e.registro_provisorio, caminho_do_registro));
  e.registro_provisorio.clear();  // it is the record now
  return registro;
}

// The end of every road after the lock: archives and parts closed, the temporary
// record and the staging paths not in place removed, the lock released. Failures
// here change nothing of the outcome.
void encerrar(EmCurso& e, const std::string& trava) {
  e.partes.clear();
  if (!e.registro_provisorio.empty()) (void)plataforma::remover_arquivo(e.registro_provisorio);
  limpar_provisorios(e.trocas);
  (void)plataforma::remover_arquivo(trava);
}

// The folders whose entries the commit changed: the parent of each component
// folder, in component order, each once.
std::vector<std::string> pastas_tocadas(const std::vector<Troca>& trocas) {
  std::vector<std::string> pastas;
  for (const auto& t : trocas) {
    const auto pai = pasta_pai(t.destino);
    if (pai && !caminho_na_lista(*pai, pastas)) pastas.push_back(*pai);
  }
  return pastas;
}

// Undoes, last first, what the commit put in place. The first undo that fails
// stops it: its staging path must then be preserved for recovery.
Resultado<void> desfazer_trocas(std::vector<Troca>& trocas, ErroDoPacote motivo) {
  for (auto it = trocas.rbegin(); it != trocas.rend(); ++it) {
    if (!it->efetivada) continue;
    auto r = it->existia ? plataforma::trocar_caminhos(it->provisorio, it->destino)
                         : plataforma::renomear(it->destino, it->provisorio);
    if (!r) {
      return erro(TipoDeErro::recusa, "não foi possível desfazer a troca; preserve " +
                                          it->provisorio + " para recuperação: " + r.erro().texto);
    }
    it->efetivada = false;
  }
  return tornavex::falha(std::move(motivo));
}

// Each staged component put in place by one atomic exchange or rename.
Resultado<void> por_no_lugar(std::vector<Troca>& trocas) {
  for (auto& t : trocas) {
    TORNAVEX_PROPAGAR(sem_links_no_caminho(t.destino));
    auto r = t.existia ? plataforma::trocar_caminhos(t.provisorio, t.destino)
                       : plataforma::renomear(t.provisorio, t.destino);
    if (!r) return do_sistema(r.erro());
    t.efetivada = true;
  }
  return {};
}

// A rename is durable only once the folder that holds the name is flushed.
Resultado<void> descarregar_pastas(const std::vector<std::string>& pastas) {
  for (const auto& pasta : pastas) {
    if (auto r = plataforma::descarregar_pasta(pasta); !r) return do_sistema(r.erro());
  }
  return {};
}

}  // namespace

Resultado<Registro> instalar_pacote(const Manifesto& manifesto, const std::string& pasta_das_partes,
                                    const Locais& locais) {
  auto trava = travar_produto(locais.instalados, manifesto.produto);
  TORNAVEX_PROPAGAR(trava);
  const auto antigo = ler_registro(manifesto.produto, locais);

  EmCurso e;
  auto resultado = instalar_travado(manifesto, pasta_das_partes, locais, antigo, e);
  encerrar(e, *trava);
  return resultado;
}

Resultado<void> efetivar_trocas(std::vector<Troca>& trocas, const std::string& registro_provisorio,
                                const std::string& registro) {
  // The components first, and their folders on the disk before the record names
  // them: after a power cut the record never points at a version that is gone.
  auto colocadas = por_no_lugar(trocas);
  if (colocadas) colocadas = descarregar_pastas(pastas_tocadas(trocas));
  if (!colocadas) return desfazer_trocas(trocas, std::move(colocadas).erro());

  // One rename replaces the old record: readers see the old or the new one.
  if (auto r = plataforma::renomear(registro_provisorio, registro); !r) {
    return desfazer_trocas(trocas, ErroDoPacote{TipoDeErro::sistema, r.erro().texto});
  }
  for (auto& t : trocas) t.efetivada = false;

  // Success is told only once the record's rename is on the disk too. Past the
  // rename nothing can be undone: a failure here leaves the new version in
  // place, and the user is told that it may not have been kept.
  if (const auto pasta = pasta_pai(registro)) TORNAVEX_PROPAGAR(descarregar_pastas({*pasta}));
  return {};
}

void limpar_provisorios(const std::vector<Troca>& trocas) {
  for (const auto& t : trocas) {
    if (t.efetivada) continue;
    auto st = plataforma::estado_sem_seguir(t.provisorio);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      (void)plataforma::remover_tudo(t.provisorio);
    } else {
      (void)plataforma::remover_arquivo(t.provisorio);
    }
  }
}

}  // namespace pacote
