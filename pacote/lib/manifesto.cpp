// Reading a signed manifest and the rules every package obeys, whatever its
// platform; a Mac package then goes through the Mac rules.
#include "pacote/manifesto.hpp"

#include <string>
#include <unordered_set>

#include "pacote/caminhos.hpp"
#include "pacote/leitor.hpp"
#include "pacote/mac.hpp"

// The texts accepted for Destino in the manifest, each paired with its value.
template <>
struct pacote::leitor::Descricao<pacote::Destino> {
  static constexpr std::string_view nome = "Destino";
  static constexpr auto variantes =
      std::array{variante("programas", Destino::Programas), variante("clap", Destino::Clap),
                 variante("vst3", Destino::Vst3), variante("au", Destino::Au),
                 variante("dados", Destino::Dados)};
};

// Only desinstalar. The Mac rules refuse a package where it is not empty.
template <>
struct pacote::leitor::Descricao<pacote::Legado> {
  static constexpr std::string_view nome = "Legado";
  static constexpr auto membros = std::tuple{opcional("desinstalar", &Legado::desinstalar)};
};

template <>
struct pacote::leitor::Descricao<pacote::Parte> {
  static constexpr std::string_view nome = "Parte";
  static constexpr auto membros =
      std::tuple{obrigatorio("arquivo", &Parte::arquivo), obrigatorio("tamanho", &Parte::tamanho),
                 obrigatorio("sha256", &Parte::sha256)};
};

// The mode is optional for the reader, but the Mac rules refuse an entry without it.
template <>
struct pacote::leitor::Descricao<pacote::ArquivoDoPacote> {
  static constexpr std::string_view nome = "ArquivoDoPacote";
  static constexpr auto membros = std::tuple{obrigatorio("caminho", &ArquivoDoPacote::caminho),
                                             obrigatorio("tamanho", &ArquivoDoPacote::tamanho),
                                             obrigatorio("sha256", &ArquivoDoPacote::sha256),
                                             opcional("modo", &ArquivoDoPacote::modo),
                                             opcional("link", &ArquivoDoPacote::link)};
};

// Folder and shortcut are optional here; the Mac rules require an empty shortcut.
template <>
struct pacote::leitor::Descricao<pacote::Componente> {
  static constexpr std::string_view nome = "Componente";
  static constexpr auto membros = std::tuple{obrigatorio("id", &Componente::id),
                                             obrigatorio("nome", &Componente::nome),
                                             obrigatorio("destino", &Componente::destino),
                                             opcional("pasta", &Componente::pasta),
                                             opcional("atalho", &Componente::atalho),
                                             obrigatorio("parte", &Componente::parte),
                                             obrigatorio("arquivos", &Componente::arquivos)};
};

template <>
struct pacote::leitor::Descricao<pacote::Manifesto> {
  static constexpr std::string_view nome = "Manifesto";
  static constexpr auto membros = std::tuple{obrigatorio("formato", &Manifesto::formato),
                                             obrigatorio("produto", &Manifesto::produto),
                                             obrigatorio("versao", &Manifesto::versao),
                                             obrigatorio("plataforma", &Manifesto::plataforma),
                                             obrigatorio("nome", &Manifesto::nome),
                                             opcional("abrir", &Manifesto::abrir),
                                             opcional("legado", &Manifesto::legado),
                                             obrigatorio("componentes", &Manifesto::componentes)};
};

namespace pacote {

namespace {

// Checked in ler_manifesto; a manifest with no components is refused as well.
constexpr std::size_t kMaximoDeComponentes = 8;
// Counted over all components together, not per component.
constexpr std::size_t kMaximoDeArquivos = 500;
constexpr std::uint64_t kMaximoDaParte = 4294967296;  // 4 GiB, inclusive

// 64 digits 0-9 or a-f; upper case is refused, so one digest has one spelling.
bool sha256_valido(std::string_view texto) {
  if (texto.size() != 64) return false;
  for (const char c : texto) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Platform-independent checks of each component's part and files. The file count accumulates
// across components: three components of 200 files fail at the third, because 600 exceeds 500.
Resultado<void> validar_componentes(const Manifesto& m) {
  std::unordered_set<std::string> partes;
  std::size_t total_de_arquivos = 0;
  for (const Componente& c : m.componentes) {
    const Parte& parte = c.parte;
    // Exact comparison here; the Mac rules add a case-insensitive one.
    if (!partes.insert(parte.arquivo).second)
      return erro(TipoDeErro::inaceitavel, "parte repetida: " + parte.arquivo);
    if (parte.arquivo.size() < 4 || !parte.arquivo.ends_with(".zip") ||
        !sha256_valido(parte.sha256) || parte.tamanho < 1 || parte.tamanho > kMaximoDaParte) {
      return erro(TipoDeErro::inaceitavel, "parte inválida: " + parte.arquivo);
    }
    // caminho_seguro accepts paths, so the next check keeps the part a bare file name.
    if (auto seguro = caminho_seguro(parte.arquivo); !seguro) return tornavex::falha(seguro.erro());
    if (parte.arquivo.find('/') != std::string::npos) {
      return erro(TipoDeErro::inaceitavel, "a parte deve ser um nome de arquivo");
    }
    if (c.arquivos.empty())
      return erro(TipoDeErro::inaceitavel, "o componente " + c.id + " não tem arquivos");
    total_de_arquivos += c.arquivos.size();
    if (total_de_arquivos > kMaximoDeArquivos)
      return erro(TipoDeErro::inaceitavel, "pacote com arquivos demais");

    std::unordered_set<std::string> caminhos;
    for (const ArquivoDoPacote& a : c.arquivos) {
      if (auto seguro = caminho_seguro(a.caminho); !seguro) return tornavex::falha(seguro.erro());
      if (!sha256_valido(a.sha256))
        return erro(TipoDeErro::inaceitavel, "SHA-256 inválido em " + a.caminho);
      // Unique only within one component, compared after lowercasing; two components may hold the
      // same path.
      if (!caminhos.insert(minusculas_ascii(a.caminho)).second) {
        return erro(TipoDeErro::inaceitavel, "arquivo repetido no componente: " + a.caminho);
      }
    }
  }
  return {};
}

}  // namespace

// Only 'A' to 'Z' change; bytes at or above 0x80 are left as they are, so "É" and "é" stay
// distinct.
std::string minusculas_ascii(std::string_view texto) {
  std::string resultado(texto);
  for (char& c : resultado) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return resultado;
}

// Parses the text, then checks it in a fixed order. Generic rules all run before the Mac rules, so
// a Mac package reaches validar_pacote_mac only once its parts and paths have passed.
Resultado<Manifesto> ler_manifesto(std::string_view bytes, std::string_view produto,
                                   std::string_view versao, std::string_view plataforma) {
  auto lido = leitor::ler<Manifesto>(bytes);
  if (!lido) return erro(TipoDeErro::inaceitavel, "manifesto inválido: " + lido.erro());
  Manifesto m = std::move(lido).valor();

  // Only these two format and platform pairs are known; format /3 paired with windows-x64 is
  // refused.
  const bool mac = m.formato == "tornavex-pacote/3" && m.plataforma == "macos-arm64";
  const bool windows = m.formato == "tornavex-pacote/2" && m.plataforma == "windows-x64";
  if (!mac && !windows) return erro(TipoDeErro::inaceitavel, "formato de manifesto desconhecido");

  // The caller's expected values: a manifest that parses but belongs to another product, version
  // or platform is refused.
  if (m.produto != produto || m.versao != versao || m.plataforma != plataforma) {
    return erro(TipoDeErro::inaceitavel, "o manifesto é de outro produto, versão ou plataforma");
  }

  if (m.componentes.empty() || m.componentes.size() > kMaximoDeComponentes) {
    return erro(TipoDeErro::inaceitavel, "componentes inválidos");
  }

  if (auto componentes = validar_componentes(m); !componentes) {
    return tornavex::falha(std::move(componentes).erro());
  }

  // Here abrir is checked only as a safe path; the Mac rules further require it to name the
  // package's .app folder.
  if (!m.abrir.empty()) {
    if (auto seguro = caminho_seguro(m.abrir); !seguro) return tornavex::falha(seguro.erro());
  }

  // Windows packages get no rules beyond those above.
  if (mac) {
    if (auto regras = validar_pacote_mac(m); !regras) {
      return tornavex::falha(std::move(regras).erro());
    }
  }
  return m;
}

}  // namespace pacote
