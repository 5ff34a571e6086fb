#include "instalacao/verificacao.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "instalacao/conferencia_paralela.hpp"
#include "instalacao/nomes_guardados.hpp"
#include "pacote/caminhos.hpp"
#include "pacote/locais.hpp"
#include "pacote/manifesto.hpp"
#include "pacote/transacao.hpp"
#include "tornavex/utf8.hpp"

namespace pacote::instalacao {

namespace {

// The most entries an archive may hold.
constexpr zip_int64_t entradas_no_maximo = 2000;

Resultado<ArquivoDaParte> abrir_parte(const Parte& parte, const std::string& pasta) {
  auto aberto = plataforma::abrir_para_ler(juntar(pasta, parte.arquivo));
  if (!aberto) return do_sistema(aberto.erro());
  ArquivoDaParte arquivo{std::move(*aberto), 0};
  auto tamanho = plataforma::tamanho_aberto(arquivo.fd.fd());
  if (!tamanho) return do_sistema(tamanho.erro());
  if (*tamanho != parte.tamanho) return erro(TipoDeErro::recusa, "tamanho da parte não confere");
  arquivo.tamanho = *tamanho;
  return arquivo;
}

// The part's bytes, at most one past its size, against the signed digest.
Resultado<void> conferir_resumo(const ArquivoDaParte& arquivo, const Parte& parte,
                                Buffers& buffers) {
  auto passagem = resumir_adiantado(buffers, parte.tamanho + 1,
                                    [&](unsigned char* p, std::size_t n) -> Resultado<std::size_t> {
                                      auto lidos = plataforma::ler(arquivo.fd.fd(), p, n);
                                      if (!lidos) return do_sistema(lidos.erro());
                                      return *lidos;
                                    });
  TORNAVEX_PROPAGAR(passagem);
  if (passagem->bytes != parte.tamanho || passagem->sha256 != parte.sha256) {
    return erro(TipoDeErro::recusa, "parte não confere com o manifesto assinado");
  }
  if (auto r = plataforma::voltar_ao_inicio(arquivo.fd.fd()); !r) return do_sistema(r.erro());
  return {};
}

// What the entry checks of one archive share.
struct Entradas {
  const ParteAberta& parte;
  zip_t* zip;
  const Componente& componente;
  std::unordered_map<std::string_view, const ArquivoDoPacote*> por_caminho;
  std::unordered_set<std::string> vistos;  // names in ASCII lower case
  // Read at the first name that shows a space, the only mark the library leaves
  // where it altered a stored name.
  bool guardados_lidos = false;
  std::optional<std::vector<std::string>> guardados;

  Entradas(const ParteAberta& p, const Componente& c) : parte(p), zip(p.zip.get()), componente(c) {
    for (const auto& a : c.arquivos) por_caminho.emplace(a.caminho, &a);
  }

  // An entry's name: its stored bytes when they are UTF-8, else decoded from code
  // page 437 as the ZIP format defines.
  Resultado<std::string> nome_da_entrada(zip_uint64_t indice) {
    const char* cru = zip_get_name(zip, indice, ZIP_FL_ENC_RAW);
    std::string nome = cru != nullptr ? cru : "";
    if (nome.find(' ') != std::string::npos) {
      if (!guardados_lidos) guardados = nomes_guardados(parte.parte, zip);
      guardados_lidos = true;
      if (!guardados) return erro(TipoDeErro::recusa, "nome ZIP inválido");
      nome = (*guardados)[indice];
    }
    if (tornavex::utf8_valido(nome)) return nome;
    const char* decodificado = zip_get_name(zip, indice, ZIP_FL_ENC_STRICT);
    if (decodificado == nullptr) return erro(TipoDeErro::recusa, "nome ZIP inválido");
    if (nome.find('\0') == std::string::npos) return std::string(decodificado);
    return com_nulos_de_volta(decodificado, nome);
  }

  bool tem_arquivo_abaixo(std::string_view pasta) const {
    const std::string prefixo = std::string(pasta) + "/";
    for (const auto& a : componente.arquivos) {
      if (a.caminho.starts_with(prefixo)) return true;
    }
    return false;
  }

  // Every check of one entry but its content, in order. Gives the file whose
  // content the entry must hold, or none for a folder entry.
  Resultado<const ArquivoDoPacote*> conferir(zip_uint64_t indice) {
    TORNAVEX_PROPAGAR(conferir_abertura(zip, indice));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, indice, ZIP_FL_ENC_RAW, &st) != 0) {
      return erro(TipoDeErro::recusa, zip_strerror(zip));
    }
    auto nome = nome_da_entrada(indice);
    TORNAVEX_PROPAGAR(nome);

    std::string_view aparado(*nome);
    while (!aparado.empty() && aparado.back() == '/') aparado.remove_suffix(1);
    if (aparado.empty()) return erro(TipoDeErro::inaceitavel, "caminho inseguro: ");
    TORNAVEX_PROPAGAR(caminho_seguro_ascii(aparado));
    if (!vistos.insert(minusculas_ascii(*nome)).second) {
      return erro(TipoDeErro::recusa, "entrada repetida no ZIP");
    }

    const std::uint64_t tamanho = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : ~std::uint64_t{0};
    if (nome->back() == '/' || nome->back() == '\\') {
      if (tamanho != 0 || !tem_arquivo_abaixo(aparado)) {
        return erro(TipoDeErro::recusa, "diretório inesperado no ZIP");
      }
      return nullptr;
    }

    const auto achado = por_caminho.find(*nome);
    if (achado == por_caminho.end()) return erro(TipoDeErro::recusa, "entrada não assinada no ZIP");
    const ArquivoDoPacote& arquivo = *achado->second;

    zip_uint8_t sistema = 0;
    zip_uint32_t atributos = 0;
    if (zip_file_get_external_attributes(zip, indice, 0, &sistema, &atributos) != 0) {
      return erro(TipoDeErro::recusa, zip_strerror(zip));
    }
    const std::uint32_t esperado = (arquivo.link ? 0120000u : 0100000u) | arquivo.modo.value_or(0);
    const auto derivado = modo_unix_da_entrada(sistema, atributos);
    if (!derivado || *derivado != esperado || (atributos >> 16) != esperado ||
        tamanho != arquivo.tamanho) {
      return erro(TipoDeErro::recusa, "tipo, tamanho ou permissões do ZIP diferem do manifesto");
    }
    return &arquivo;
  }
};

// Every entry, in order: its own checks here, its content side by side. A failure
// of the checks at an entry is reported only when the content of every entry
// before it passed, so the first failing entry is the one reported.
Resultado<void> conferir_entradas(const ParteAberta& aberta, Entradas& entradas,
                                  zip_int64_t quantas) {
  std::vector<ConteudoAConferir> conteudos;
  std::optional<ErroDoPacote> falha;
  for (zip_int64_t i = 0; i < quantas && !falha; ++i) {
    const auto indice = static_cast<zip_uint64_t>(i);
    auto arquivo = entradas.conferir(indice);
    if (!arquivo) {
      falha = std::move(arquivo).erro();
    } else if (*arquivo != nullptr) {
      conteudos.push_back({indice, *arquivo});
    }
  }
  TORNAVEX_PROPAGAR(conferir_conteudos(aberta, conteudos));
  if (falha) return tornavex::falha(std::move(*falha));
  return {};
}

}  // namespace

Resultado<ParteAberta> verificar_componente(const Componente& componente,
                                            const std::string& pasta_das_partes, Buffers& buffers) {
  auto arquivo = abrir_parte(componente.parte, pasta_das_partes);
  TORNAVEX_PROPAGAR(arquivo);
  TORNAVEX_PROPAGAR(conferir_resumo(*arquivo, componente.parte, buffers));
  ParteAberta aberta{std::move(*arquivo), nullptr};
  auto zip = abrir_zip(aberta.parte);
  TORNAVEX_PROPAGAR(zip);
  aberta.zip = std::move(*zip);

  const zip_int64_t quantas = zip_get_num_entries(aberta.zip.get(), 0);
  if (quantas < 0) return erro(TipoDeErro::recusa, zip_strerror(aberta.zip.get()));
  if (quantas > entradas_no_maximo) return erro(TipoDeErro::recusa, "ZIP Mac com entradas demais");

  Entradas entradas(aberta, componente);
  TORNAVEX_PROPAGAR(conferir_entradas(aberta, entradas, quantas));
  for (const auto& a : componente.arquivos) {
    if (!entradas.vistos.contains(minusculas_ascii(a.caminho))) {
      return erro(TipoDeErro::recusa, "arquivo ausente do ZIP");
    }
  }
  return aberta;
}

}  // namespace pacote::instalacao
