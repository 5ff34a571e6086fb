/*
 * Describes the installed record to the JSON reader and writer, validates a record against the
 * product and the install locations, reads it from disk, and checks that an installed folder holds
 * only recorded files. ler_registro chains path checks, a size-bounded read, parsing through
 * registro_do_texto and validar_registro, giving none on any failure. validar_registro relies on
 * pasta_aceitavel and arquivo_dentro_das_pastas, which trim trailing separators and '.' components
 * with sem_fim_vazio before judging names. so_arquivos_registrados walks a folder recursively
 * against a set of canonical recorded paths.
 */
#include "pacote/registro.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "pacote/caminhos.hpp"
#include "pacote/escritor.hpp"
#include "pacote/leitor.hpp"
#include "plataforma/arquivos.hpp"
#include "tornavex/utf8.hpp"

template <>
struct pacote::leitor::Descricao<pacote::ArquivoInstalado> {
  using A = pacote::ArquivoInstalado;
  static constexpr std::string_view nome = "ArquivoInstalado";
  // caminho, sha256 and tamanho must be present; modo and link may be absent.
  static constexpr auto membros =
      std::tuple{obrigatorio("caminho", &A::caminho), obrigatorio("sha256", &A::sha256),
                 obrigatorio("tamanho", &A::tamanho), opcional_omitido("modo", &A::modo),
                 opcional_omitido("link", &A::link)};
};

template <>
struct pacote::leitor::Descricao<pacote::Registro> {
  using R = pacote::Registro;
  static constexpr std::string_view nome = "Registro";
  static constexpr auto membros = std::tuple{obrigatorio("produto", &R::produto),
                                             obrigatorio("versao", &R::versao),
                                             obrigatorio("plataforma", &R::plataforma),
                                             obrigatorio("nome", &R::nome),
                                             obrigatorio("criado", &R::criado),
                                             opcional("abrir", &R::abrir),
                                             opcional("atalho", &R::atalho),
                                             opcional("legado_desinstalar", &R::legado_desinstalar),
                                             obrigatorio("arquivos", &R::arquivos),
                                             obrigatorio("pastas", &R::pastas)};
  // The file is always an object; an array at the top is not a record.
  static constexpr bool aceita_lista = false;
};

namespace pacote {

namespace {

bool termina_com(std::string_view s, std::string_view fim) {
  // The size is checked first so substr never starts before the text.
  return s.size() >= fim.size() && s.substr(s.size() - fim.size()) == fim;
}

// Separators and "." components at the end make no difference to a path.
std::string_view sem_fim_vazio(std::string_view caminho) {
  // For example "a/b/./" loses the slash, then the '.', then the slash again, giving "a/b"; a lone
  // "." or "/" becomes empty.
  for (;;) {
    if (caminho.ends_with('/')) {
      caminho.remove_suffix(1);
    } else if (caminho == "." || caminho.ends_with("/.")) {
      caminho.remove_suffix(1);
    } else {
      return caminho;
    }
  }
}

std::string_view ultimo_componente(std::string_view caminho) {
  caminho = sem_fim_vazio(caminho);
  const auto barra = caminho.rfind('/');
  // Without a slash the whole trimmed path is the name.
  return barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
}

bool pasta_aceitavel(const std::string& pasta, std::string_view produto, const Locais& locais) {
  const std::string_view nome = ultimo_componente(pasta);
  // The name must be non-empty, not . or .., valid UTF-8 and pass caminho_seguro_ascii.
  if (nome.empty() || nome == "." || nome == ".." || !tornavex::utf8_valido(nome) ||
      !caminho_seguro_ascii(nome)) {
    return false;
  }
  const auto pai = pasta_pai(pasta);
  // The folder must sit directly in the programs or a plug-in location with the matching
  // extension, or be exactly the product's data folder; for example X.vst3 is accepted only under
  // locais.vst3.
  const bool no_lugar =
      (pai && caminhos_iguais(*pai, locais.programas) && termina_com(nome, ".app")) ||
      (pai && caminhos_iguais(*pai, locais.clap) && termina_com(nome, ".clap")) ||
      (pai && caminhos_iguais(*pai, locais.vst3) && termina_com(nome, ".vst3")) ||
      (pai && caminhos_iguais(*pai, locais.au) && termina_com(nome, ".component")) ||
      caminhos_iguais(pasta, juntar(locais.dados, produto));
  // A folder reached through a link anywhere on its path is refused.
  return no_lugar && sem_links_no_caminho(pasta).ok();
}

bool arquivo_dentro_das_pastas(const ArquivoInstalado& arquivo,
                               const std::vector<std::string>& pastas) {
  for (const auto& pasta : pastas) {
    auto resto = resto_dentro_da_pasta(arquivo.caminho, pasta);
    // Trailing separators and '.' are dropped, so a path naming the folder itself gives an empty
    // rest and is skipped.
    if (resto) resto = std::string(sem_fim_vazio(*resto));
    if (!resto || resto->empty() || !tornavex::utf8_valido(*resto)) continue;
    // Backslashes become slashes before the safety check, so both separators are judged the same
    // way.
    for (auto& c : *resto) {
      if (c == '\\') c = '/';
    }
    // One folder holding the file is enough.
    if (caminho_seguro_ascii(*resto)) return true;
  }
  return false;
}

}  // namespace

bool validar_registro(const Registro& registro, std::string_view produto, const Locais& locais) {
  // Only records for this product and this platform are accepted.
  if (registro.produto != produto || registro.plataforma != "macos-arm64") return false;
  // Bounds of 1 to 8 folders and 1 to 500 files; a record outside them is refused whole.
  if (registro.pastas.empty() || registro.pastas.size() > 8) return false;
  if (registro.arquivos.empty() || registro.arquivos.size() > 500) return false;
  for (const auto& pasta : registro.pastas) {
    if (!pasta_aceitavel(pasta, produto, locais)) return false;
  }
  // abrir must sit directly under the programs location and be one of the recorded folders itself.
  if (registro.abrir) {
    const auto pai = pasta_pai(*registro.abrir);
    if (!pai || !caminhos_iguais(*pai, locais.programas)) return false;
    bool entre_as_pastas = false;
    for (const auto& pasta : registro.pastas) {
      entre_as_pastas = entre_as_pastas || caminhos_iguais(*registro.abrir, pasta);
    }
    if (!entre_as_pastas) return false;
  }
  for (const auto& arquivo : registro.arquivos) {
    if (!arquivo_dentro_das_pastas(arquivo, registro.pastas)) return false;
  }
  return true;
}

Resultado<std::string> texto_do_registro(const Registro& registro) {
  auto texto = leitor::escrever(registro, 2);
  if (!texto) return erro(TipoDeErro::recusa, std::move(texto).erro());
  return std::move(*texto);
}

std::optional<Registro> registro_do_texto(std::string_view texto) {
  auto lido = leitor::ler<Registro>(texto);
  if (!lido) return std::nullopt;
  return std::move(*lido);
}

std::optional<Registro> ler_registro(std::string_view produto, const Locais& locais) {
  // The id becomes a file name, so it is checked before it is joined into the path.
  if (!id_de_pacote_valido(produto)) return std::nullopt;
  const std::string caminho = juntar(locais.instalados, std::string(produto) + ".json");
  if (!sem_links_no_caminho(caminho)) return std::nullopt;
  auto fd = plataforma::abrir_para_ler(caminho);
  if (!fd) return std::nullopt;
  auto tamanho = plataforma::tamanho_aberto(fd->fd());
  // The size comes from the open descriptor, so it belongs to the file actually read; above
  // tamanho_maximo_do_registro gives none.
  if (!tamanho || *tamanho > tamanho_maximo_do_registro) return std::nullopt;
  // None as well when it grew past its size meanwhile.
  auto texto = plataforma::ler_ate_o_fim(fd->fd(), static_cast<std::size_t>(*tamanho));
  if (!texto || !*texto) return std::nullopt;
  auto registro = registro_do_texto(**texto);
  // A record that parses but fails validation counts as no record at all.
  if (!registro || !validar_registro(*registro, produto, locais)) return std::nullopt;
  return registro;
}

// The walk compares the recorded paths in canonical form, looked up in a set: a
// large install holds tens of thousands of files.
bool so_arquivos_registrados(const std::string& pasta,
                             const std::unordered_set<std::string>& registrados) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(pasta, ec);
  if (ec) return false;
  // increment(ec) reports failures through ec instead of throwing, so each step checks ec.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    // symlink_status takes the type from the listing when the system gives it.
    const auto tipo = it->symlink_status(ec).type();
    if (ec) return false;
    const std::string entrada = juntar(pasta, it->path().filename().string());
    // symlink_status does not follow links, so only real folders are descended into; links and
    // other entries must themselves be recorded.
    if (tipo == fs::file_type::directory) {
      if (!so_arquivos_registrados(entrada, registrados)) return false;
      continue;
    }
    // Both sides go through forma_canonica; any entry missing from the set ends the walk with
    // false.
    if (!registrados.contains(forma_canonica(entrada))) return false;
  }
  // An error from the last increment can end the loop, so ec is checked once more here.
  return !ec;
}

// The set is built once, so each entry of the walk is a single average constant-time lookup.
std::unordered_set<std::string> caminhos_registrados(
    const std::vector<ArquivoInstalado>& arquivos) {
  std::unordered_set<std::string> registrados;
  for (const auto& a : arquivos) registrados.insert(forma_canonica(a.caminho));
  return registrados;
}

// Builds the canonical set from the list, then walks.
bool so_arquivos_registrados(const std::string& pasta,
                             const std::vector<ArquivoInstalado>& arquivos) {
  return so_arquivos_registrados(pasta, caminhos_registrados(arquivos));
}

}  // namespace pacote
