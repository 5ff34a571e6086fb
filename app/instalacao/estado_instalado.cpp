#include "instalacao/estado_instalado.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "instalacao/em_execucao.hpp"
#include "pacote/assinatura.hpp"
#include "plataforma/arquivos.hpp"

namespace app {

namespace {

// Every installed file is hashed through one buffer of this size.
constexpr std::size_t kBlocoDeLeitura = 1048576;
// Files hashed at once: reading and hashing a large install is the report's cost.
constexpr std::size_t kLeitoresDoRegistro = 8;

// What one reader keeps across the files it checks.
struct Leitor {
  std::vector<char> bloco = std::vector<char>(kBlocoDeLeitura);
  // Folders this reader found free of links: the files of a folder share every
  // ancestor, so the walk up is made once per folder, not once per file.
  std::unordered_set<std::string> sem_links;
};

// Whether `pasta` and each of its existing ancestors are not links.
bool pasta_sem_links(const std::string& pasta, Leitor& leitor) {
  if (leitor.sem_links.contains(pasta)) return true;
  if (!pacote::sem_links_no_caminho(pasta).ok()) return false;
  leitor.sem_links.insert(pasta);
  return true;
}

// Whether `caminho` and each of its existing ancestors are not links.
bool caminho_sem_links(const std::string& caminho, Leitor& leitor) {
  const auto pasta = pacote::pasta_pai(caminho);
  if (!pasta) return pacote::sem_links_no_caminho(caminho).ok();
  if (!pasta_sem_links(*pasta, leitor)) return false;
  const auto st = plataforma::estado_sem_seguir(caminho);
  if (!st.ok()) return st.erro().codigo == ENOENT;
  return !S_ISLNK(st->st_mode);
}

bool arquivo_inteiro(const pacote::ArquivoInstalado& arquivo, Leitor& leitor) {
  if (!caminho_sem_links(arquivo.caminho, leitor)) return false;
  std::vector<char>& bloco = leitor.bloco;

  std::optional<std::uint32_t> modo_atual;
  if (const auto st = plataforma::estado(arquivo.caminho); st.ok()) {
    modo_atual = static_cast<std::uint32_t>(st->st_mode & 07777);
  }
  if (modo_atual != arquivo.modo) return false;

  auto aberto = plataforma::abrir_para_ler(arquivo.caminho);
  if (!aberto.ok()) return false;
  pacote::Sha256 resumo;
  std::uint64_t total = 0;
  for (;;) {
    const auto lidos = plataforma::ler(aberto->fd(), bloco.data(), bloco.size());
    if (!lidos.ok()) return false;
    if (*lidos == 0) break;
    resumo.acrescentar(std::string_view(bloco.data(), *lidos));
    total += *lidos;
  }
  return pacote::hex_do_resumo(resumo.concluir()) == arquivo.sha256 && total == arquivo.tamanho;
}

// A relative path that starts with a "." component: "./x" names the same file as
// "x", but is not the same path.
bool comeca_com_ponto(std::string_view caminho) {
  return caminho.substr(0, caminho.find('/')) == ".";
}

// Link targets compared by components: repeated or trailing '/' and inner "."
// make no difference, a leading "." does.
bool alvos_iguais(std::string_view a, std::string_view b) {
  return pacote::caminhos_iguais(a, b) && comeca_com_ponto(a) == comeca_com_ponto(b);
}

bool link_inteiro(const pacote::ArquivoInstalado& arquivo, Leitor& leitor) {
  const auto pasta = pacote::pasta_pai(arquivo.caminho);
  if (!pasta || !pasta_sem_links(*pasta, leitor)) return false;
  const auto alvo = plataforma::ler_link(arquivo.caminho);
  return alvo.ok() && alvos_iguais(*alvo, *arquivo.link);
}

// Every recorded file and link checked, several at once: the checks only read,
// so the answer is the one that checking them in record order gives (false at
// the first that differs), and no file after a difference needs checking.
bool arquivos_inteiros(const std::vector<pacote::ArquivoInstalado>& arquivos) {
  std::atomic<std::size_t> proximo{0};
  std::atomic<bool> diferente{false};
  const auto conferir = [&] {
    Leitor leitor;
    for (;;) {
      const std::size_t i = proximo.fetch_add(1);
      if (i >= arquivos.size() || diferente.load()) return;
      const auto& a = arquivos[i];
      if (!(a.link ? link_inteiro(a, leitor) : arquivo_inteiro(a, leitor))) diferente.store(true);
    }
  };
  {
    std::vector<std::jthread> leitores;
    for (std::size_t t = 1; t < std::min(kLeitoresDoRegistro, arquivos.size()); ++t) {
      try {
        leitores.emplace_back(conferir);
      } catch (const std::system_error&) {
        break;  // fewer readers: this thread reads too
      }
    }
    conferir();
  }
  return !diferente.load();
}

}  // namespace

bool produto_valido(std::string_view produto) {
  if (produto.empty() || produto.size() > 64) return false;
  for (const char c : produto) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

bool registro_inteiro(const pacote::Registro& registro) {
  if (registro.plataforma != "macos-arm64" || registro.arquivos.empty()) return false;
  if (!arquivos_inteiros(registro.arquivos)) return false;
  const auto registrados = pacote::caminhos_registrados(registro.arquivos);
  for (const auto& pasta : registro.pastas) {
    if (!pacote::sem_links_no_caminho(pasta).ok()) return false;
    if (!pacote::so_arquivos_registrados(pasta, registrados)) return false;
  }
  return true;
}

nlohmann::json listar_componentes(const pacote::Manifesto* oferta, const pacote::Locais& locais,
                                  Presenca presenca) {
  nlohmann::json lista = nlohmann::json::array();
  if (oferta == nullptr) return lista;
  for (const auto& componente : oferta->componentes) {
    bool presente = false;
    if (presenca == Presenca::testada) {
      const std::string pasta =
          pacote::juntar(pacote::pasta_do_destino(locais, componente.destino), componente.pasta);
      const auto st = plataforma::estado(pasta);
      presente = st.ok() && S_ISDIR(st->st_mode);
    }
    lista.push_back({{"id", componente.id}, {"nome", componente.nome}, {"presente", presente}});
  }
  return lista;
}

std::optional<std::filesystem::path> caminho_do_app(const std::filesystem::path& programas,
                                                    const std::filesystem::path& abrir) {
  std::error_code erro;
  const auto raiz = std::filesystem::canonical(programas, erro);
  if (erro) return std::nullopt;
  const auto bundle = std::filesystem::canonical(abrir, erro);
  if (erro) return std::nullopt;
  if (!std::filesystem::is_directory(bundle, erro) || erro) return std::nullopt;

  const std::string nome = bundle.filename().native();
  const auto ponto = nome.rfind('.');
  if (ponto == std::string::npos || ponto == 0 || nome.substr(ponto + 1) != "app") {
    return std::nullopt;
  }
  // Strictly inside: the applications folder itself is no bundle, even when it
  // resolves to a folder named like one.
  if (!pacote::resto_dentro_da_pasta(bundle.native(), raiz.native()) ||
      pacote::caminhos_iguais(bundle.native(), raiz.native())) {
    return std::nullopt;
  }
  return bundle;
}

std::optional<std::filesystem::path> app_instalado(const pacote::Locais& locais,
                                                   std::string_view produto) {
  if (!produto_valido(produto)) return std::nullopt;
  const auto registro = pacote::ler_registro(produto, locais);
  if (!registro || !registro->abrir) return std::nullopt;
  return caminho_do_app(locais.programas, *registro->abrir);
}

EstadoInstalado estado_instalado(const pacote::Locais& locais, std::string_view produto,
                                 const pacote::Manifesto* oferta) {
  const nlohmann::json disponivel =
      oferta != nullptr ? nlohmann::json(oferta->versao) : nlohmann::json(nullptr);
  const auto registro = pacote::ler_registro(produto, locais);
  if (!registro) {
    return {{"origem", nullptr},
            {"disponivel", disponivel},
            {"atualizar", false},
            {"abrir", false},
            {"componentes", listar_componentes(oferta, locais, Presenca::nao_testada)}};
  }
  std::optional<std::filesystem::path> bundle;
  if (registro->abrir) bundle = caminho_do_app(locais.programas, *registro->abrir);
  return {{"origem", "hub"},
          {"versao", registro->versao},
          {"atualizar", oferta != nullptr && oferta->versao != registro->versao},
          {"disponivel", disponivel},
          {"inteiro", registro_inteiro(*registro)},
          {"abrir", bundle.has_value()},
          {"aberto", bundle.has_value() && app_em_execucao(*bundle)},
          {"componentes", listar_componentes(oferta, locais, Presenca::testada)}};
}

}  // namespace app
