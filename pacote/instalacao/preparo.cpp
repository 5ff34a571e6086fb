#include "instalacao/preparo.hpp"

#include <string>
#include <string_view>

namespace pacote::instalacao {

namespace {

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
Resultado<std::string> alvo_no_provisorio(const std::string& provisorio,
                                          const ArquivoDoPacote& arquivo) {
  std::string alvo = juntar(provisorio, arquivo.caminho);
  const auto pai = pasta_pai(alvo);
  if (!pai) return erro(TipoDeErro::recusa, "destino sem pai");
  TORNAVEX_PROPAGAR(garantir_pasta(*pai));
  TORNAVEX_PROPAGAR(abrir_pastas_ate(provisorio, arquivo.caminho));
  return alvo;
}

// The entry's content copied into a new file and proved again on the way; the
// file then goes to the flushes, which give it its mode.
Resultado<void> copiar_arquivo(const Preparo& preparo, zip_t* zip, const std::string& provisorio,
                               const ArquivoDoPacote& arquivo) {
  auto alvo = alvo_no_provisorio(provisorio, arquivo);
  TORNAVEX_PROPAGAR(alvo);
  auto criado = plataforma::criar_exclusivo(*alvo, 0666);
  if (!criado) return do_sistema(criado.erro());
  plataforma::Descritor fd = std::move(*criado);

  const std::string nao_esta = "o arquivo " + arquivo.caminho + " não está no pacote";
  const zip_int64_t indice = zip_name_locate(zip, arquivo.caminho.c_str(), ZIP_FL_ENC_RAW);
  if (indice < 0) return erro(TipoDeErro::recusa, nao_esta);
  auto conteudo = ConteudoDaEntrada::abrir(zip, static_cast<zip_uint64_t>(indice));
  if (!conteudo) return erro(TipoDeErro::recusa, nao_esta);

  std::uint64_t escritos = 0;
  auto copia = resumir_adiantado(
      preparo.buffers, arquivo.tamanho + 1,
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
  TORNAVEX_PROPAGAR(copia);
  if (copia->bytes != arquivo.tamanho || copia->sha256 != arquivo.sha256) {
    return erro(TipoDeErro::recusa,
                "o arquivo " + arquivo.caminho + " não confere com o manifesto");
  }
  preparo.descargas.entregar(std::move(fd), std::move(*alvo), arquivo.modo.value_or(0644));
  return {};
}

Resultado<void> criar_link(const std::string& provisorio, const ArquivoDoPacote& arquivo) {
  auto alvo = alvo_no_provisorio(provisorio, arquivo);
  TORNAVEX_PROPAGAR(alvo);
  if (auto r = plataforma::criar_link(*arquivo.link, *alvo); !r) return do_sistema(r.erro());
  return {};
}

// The staging folder's files, then its links. Stops as soon as a flush handed
// over before has failed, since in turn nothing after it would have been done.
Resultado<void> preencher(const Preparo& preparo, const Componente& componente, zip_t* zip,
                          const std::string& provisorio) {
  for (const auto& arquivo : componente.arquivos) {
    if (arquivo.link) continue;
    TORNAVEX_PROPAGAR(copiar_arquivo(preparo, zip, provisorio, arquivo));
    if (preparo.descargas.falhou()) return preparo.descargas.concluir();
  }
  for (const auto& arquivo : componente.arquivos) {
    if (!arquivo.link) continue;
    TORNAVEX_PROPAGAR(criar_link(provisorio, arquivo));
  }
  return {};
}

}  // namespace

Resultado<void> preparar_componente(const Preparo& preparo, const Componente& componente,
                                    zip_t* zip, std::vector<Troca>& trocas) {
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
  return preencher(preparo, componente, zip, provisorio);
}

}  // namespace pacote::instalacao
