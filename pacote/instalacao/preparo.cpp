#include "instalacao/preparo.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "instalacao/paralelo.hpp"

namespace pacote::instalacao {

namespace {

// Files copied at once, each by a thread with an archive of its own.
constexpr std::size_t copias_ao_mesmo_tempo = 32;
// Full flushes in flight at once: they wait on the disk, not on a processor.
constexpr std::size_t descargas_ao_mesmo_tempo = 64;
// Files written in one round before the round is flushed, at most; each keeps
// its descriptor until its flush. A whole component of the largest archive fits.
constexpr std::size_t arquivos_por_rodada = 2048;

// A regular file of the component, where it goes in the staging folder, and
// its descriptor from its creation to its flush.
struct Copia {
  const ArquivoDoPacote* arquivo;
  std::string alvo;
  plataforma::Descritor fd{};
};

// What one copying thread holds: an archive of its own over the part (the
// reader keeps a read position per archive), and its buffers.
struct Copiador {
  zip_t* zip;
  Zip proprio;  // empty for the transaction's own archive
  Buffers buffers;
};

// 0755 on every folder from the target's parent up to and including the staging
// folder, whatever the umask made of them.
Resultado<void> abrir_pastas_ate(const std::string& provisorio, std::string_view caminho) {
  std::size_t fim = caminho.rfind('/');
  while (fim != std::string_view::npos) {
    TORNAVEX_PROPAGAR(mudar_permissoes(juntar(provisorio, caminho.substr(0, fim)), 0755));
    fim = fim == 0 ? std::string_view::npos : caminho.rfind('/', fim - 1);
  }
  return mudar_permissoes(provisorio, 0755);
}

// The target of a file or link inside the staging folder, with its folders made.
// A folder is made and opened up once for all the entries below it: the staging
// folder is new and ours, so the same walk for the next file would find exactly
// what the first one left.
Resultado<std::string> alvo_no_provisorio(const std::string& provisorio,
                                          const ArquivoDoPacote& arquivo,
                                          std::unordered_set<std::string>& prontas) {
  std::string alvo = juntar(provisorio, arquivo.caminho);
  const auto pai = pasta_pai(alvo);
  if (!pai) return erro(TipoDeErro::recusa, "destino sem pai");
  if (prontas.contains(*pai)) return alvo;
  TORNAVEX_PROPAGAR(garantir_pasta(*pai));
  TORNAVEX_PROPAGAR(abrir_pastas_ate(provisorio, arquivo.caminho));
  prontas.insert(*pai);
  return alvo;
}

// The entry's content copied into a new file and proved again on the way. The
// file keeps its descriptor for its flush.
Resultado<void> copiar_arquivo(Copiador& copiador, Copia& copia) {
  const ArquivoDoPacote& arquivo = *copia.arquivo;
  auto criado = plataforma::criar_exclusivo(copia.alvo, 0666);
  if (!criado) return do_sistema(criado.erro());
  plataforma::Descritor fd = std::move(*criado);

  const std::string nao_esta = "o arquivo " + arquivo.caminho + " não está no pacote";
  const zip_int64_t indice = zip_name_locate(copiador.zip, arquivo.caminho.c_str(), ZIP_FL_ENC_RAW);
  if (indice < 0) return erro(TipoDeErro::recusa, nao_esta);
  auto conteudo = ConteudoDaEntrada::abrir(copiador.zip, static_cast<zip_uint64_t>(indice));
  if (!conteudo) return erro(TipoDeErro::recusa, nao_esta);

  std::uint64_t escritos = 0;
  auto copiado = resumir_adiantado(
      copiador.buffers, arquivo.tamanho + 1,
      [&](unsigned char* p, std::size_t n) { return conteudo->ler(p, n); },
      [&](const unsigned char* p, std::size_t n) -> Resultado<void> {
        if (auto r = plataforma::escrever_tudo(fd.fd(), p, n); !r) return do_sistema(r.erro());
        // Long files go to the disk while the rest is copied, not all in the flush.
        if (arquivo.tamanho > leitura_antecipada_a_partir_de) {
          plataforma::adiantar_descarga(fd.fd(), escritos, n);
        }
        escritos += n;
        return {};
      });
  TORNAVEX_PROPAGAR(copiado);
  if (copiado->bytes != arquivo.tamanho || copiado->sha256 != arquivo.sha256) {
    return erro(TipoDeErro::recusa,
                "o arquivo " + arquivo.caminho + " não confere com o manifesto");
  }
  copia.fd = std::move(fd);
  return {};
}

// On the disk before it gets its final mode: the record may only name files
// that survive a power cut.
Resultado<void> descarregar_arquivo(Copia& copia) {
  if (auto r = plataforma::descarregar(copia.fd.fd()); !r) return do_sistema(r.erro());
  auto modo = mudar_permissoes(copia.alvo, copia.arquivo->modo.value_or(0644));
  copia.fd.fechar();
  return modo;
}

// The copiers for `quantas` files: the first reads through the transaction's
// archive, each other through one of its own. Archives are opened here, one at a
// time: reading an archive's directory converts its times through the C
// library's time zone state, which is not to be shared between threads.
std::vector<Copiador> copiadores_para(const ParteAberta& parte, std::size_t quantas) {
  const std::size_t querido = std::clamp<std::size_t>(quantas, 1, copias_ao_mesmo_tempo);
  std::vector<Copiador> copiadores;
  copiadores.reserve(querido);
  copiadores.push_back({parte.zip.get(), nullptr, {}});
  while (copiadores.size() < querido) {
    auto zip = abrir_zip(parte.parte);
    if (!zip) break;  // fewer copiers
    zip_t* z = zip->get();
    copiadores.push_back({z, std::move(*zip), {}});
  }
  return copiadores;
}

// The copies' indices taken one from each folder in turn: the file system
// creates and flushes the files of one folder one at a time, files of several
// folders side by side.
std::vector<std::size_t> uma_de_cada_pasta(const std::vector<Copia>& copias) {
  std::vector<std::vector<std::size_t>> por_pasta;
  std::unordered_map<std::string_view, std::size_t> pasta_de;
  for (std::size_t i = 0; i < copias.size(); ++i) {
    const std::string_view alvo = copias[i].alvo;
    const auto [onde, nova] =
        pasta_de.try_emplace(alvo.substr(0, alvo.rfind('/')), por_pasta.size());
    if (nova) por_pasta.emplace_back();
    por_pasta[onde->second].push_back(i);
  }
  std::vector<std::size_t> ordem;
  ordem.reserve(copias.size());
  for (std::size_t vez = 0; ordem.size() < copias.size(); ++vez) {
    for (const auto& indices : por_pasta) {
      if (vez < indices.size()) ordem.push_back(indices[vez]);
    }
  }
  return ordem;
}

// Files per round: within the descriptors the process may hold, leaving most
// of them to the rest of it.
std::size_t tamanho_da_rodada() {
  rlimit limite{};
  if (getrlimit(RLIMIT_NOFILE, &limite) != 0 || limite.rlim_cur == RLIM_INFINITY) {
    return arquivos_por_rodada;
  }
  return std::clamp<std::size_t>(static_cast<std::size_t>(limite.rlim_cur / 4), 16,
                                 arquivos_por_rodada);
}

// Every copy, in rounds: a round's files are written side by side, then flushed
// side by side, so that a flush finds its folder and its neighbours' data
// already on the way to the disk. The failure reported is the one a copy in
// manifest order would have met first; nothing past it is started.
Resultado<void> copiar_todos(const ParteAberta& parte, std::vector<Copia>& copias,
                             std::size_t limite) {
  std::vector<Copiador> copiadores = copiadores_para(parte, copias.size());
  std::vector<char> descarregadores(descargas_ao_mesmo_tempo);
  const std::vector<std::size_t> ordem = uma_de_cada_pasta(copias);
  const std::size_t rodada = tamanho_da_rodada();
  std::optional<PrimeiraFalha> primeira;
  const auto anotar = [&](std::optional<PrimeiraFalha> f) {
    if (f && f->indice < limite) {
      limite = f->indice;
      primeira = std::move(f);
    }
  };
  for (std::size_t de = 0; de < ordem.size(); de += rodada) {
    const auto estas =
        std::span<const std::size_t>(ordem).subspan(de, std::min(rodada, ordem.size() - de));
    anotar(em_paralelo_ate(std::span(copiadores), estas, limite, [&](Copiador& c, std::size_t i) {
      return copiar_arquivo(c, copias[i]);
    }));
    anotar(em_paralelo_ate(std::span(descarregadores), estas, limite,
                           [&](char&, std::size_t i) { return descarregar_arquivo(copias[i]); }));
  }
  if (primeira) return tornavex::falha(std::move(primeira->erro));
  return {};
}

Resultado<void> criar_link(const std::string& provisorio, const ArquivoDoPacote& arquivo,
                           std::unordered_set<std::string>& prontas) {
  auto alvo = alvo_no_provisorio(provisorio, arquivo, prontas);
  TORNAVEX_PROPAGAR(alvo);
  if (auto r = plataforma::criar_link(*arquivo.link, *alvo); !r) return do_sistema(r.erro());
  return {};
}

// The staging folder's files, then its links. The files' folders are made
// first, in manifest order, then the files are copied; a folder that cannot be
// made is reported after the copies of the files before it.
Resultado<void> preencher(const Componente& componente, const ParteAberta& parte,
                          const std::string& provisorio) {
  std::unordered_set<std::string> prontas;
  std::vector<Copia> copias;
  std::optional<ErroDoPacote> falha_de_pasta;
  for (const auto& arquivo : componente.arquivos) {
    if (arquivo.link) continue;
    auto alvo = alvo_no_provisorio(provisorio, arquivo, prontas);
    if (!alvo) {
      falha_de_pasta = std::move(alvo).erro();
      break;
    }
    copias.push_back({&arquivo, std::move(*alvo)});
  }
  if (!copias.empty()) TORNAVEX_PROPAGAR(copiar_todos(parte, copias, copias.size()));
  if (falha_de_pasta) return tornavex::falha(std::move(*falha_de_pasta));
  for (const auto& arquivo : componente.arquivos) {
    if (!arquivo.link) continue;
    TORNAVEX_PROPAGAR(criar_link(provisorio, arquivo, prontas));
  }
  return {};
}

}  // namespace

Resultado<void> preparar_componente(const Preparo& preparo, const Componente& componente,
                                    const ParteAberta& parte, std::vector<Troca>& trocas) {
  const std::string destino =
      juntar(pasta_do_destino(preparo.locais, componente.destino), componente.pasta);
  TORNAVEX_PROPAGAR(sem_links_no_caminho(destino));
  const auto pai = pasta_pai(destino);
  if (!pai) return erro(TipoDeErro::recusa, "destino sem pai");
  TORNAVEX_PROPAGAR(garantir_pasta(*pai));

  // Only a folder that the installed record names may be replaced.
  bool existia = false;
  if (plataforma::estado(destino)) {
    if (!preparo.antigo || !caminho_na_lista(destino, preparo.antigo->pastas)) {
      return erro(TipoDeErro::recusa,
                  "já existe um bundle ou pasta que não foi instalado pelo Hub");
    }
    existia = true;
  }

  const std::string provisorio = juntar(*pai, ".tnvnovo-" + sufixo_unico());
  if (auto r = plataforma::criar_pasta(provisorio, 0777); !r) return do_sistema(r.erro());
  trocas.push_back(Troca{destino, provisorio, existia, false});
  TORNAVEX_PROPAGAR(mudar_permissoes(provisorio, 0755));
  return preencher(componente, parte, provisorio);
}

}  // namespace pacote::instalacao
