/*
 * Checks a parsed manifest against the Mac package rules before anything is installed.
 * validar_pacote_mac checks the package identity and each component's folder, part name, id and
 * destination. It then hands each component to validar_componente. That function runs
 * validar_entrada over every entry, collecting paths, implied folders and links into a
 * Componente_, and then applies the checks that need the whole component. resolver_alvo_do_link
 * turns a link's relative target into a component path, and validar_links follows chains of links
 * until it reaches a path that is no link. A failure is either a refusal raised here or one passed
 * on unchanged from caminho_seguro_ascii.
 */
#include "pacote/mac.hpp"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "pacote/assinatura.hpp"
#include "pacote/caminhos.hpp"

namespace pacote {

namespace {

constexpr std::uint64_t kMaiorArquivo = 4294967296;  // 4 GiB, inclusive
// Longest link target accepted, in bytes, checked in resolver_alvo_do_link.
constexpr std::size_t kMaiorAlvo = 240;
// A link entry must carry exactly this mode, while a regular file must carry one of the two modes
// below; 0755 also marks a bundle's executable.
constexpr std::uint32_t kModoDoLink = 0777;
constexpr std::uint32_t kModoDeArquivo = 0644;
constexpr std::uint32_t kModoExecutavel = 0755;

tornavex::Falha<ErroDoPacote> recusa(std::string mensagem) {
  return erro(TipoDeErro::recusa, std::move(mensagem));
}

// Passes on a failure of a rule called from here exactly as it came.
template <class T>
tornavex::Falha<ErroDoPacote> repassar(Resultado<T>&& r) {
  return tornavex::falha(std::move(r).erro());
}

// An empty suffix always matches, but the Dados destination never reaches this check.
bool termina_com(std::string_view texto, std::string_view sufixo) {
  return texto.size() >= sufixo.size() && texto.substr(texto.size() - sufixo.size()) == sufixo;
}

// The bundle suffix a destination folder needs; Dados has none (its folder is
// the product id).
std::string_view sufixo_do_destino(Destino destino) {
  switch (destino) {
    case Destino::Programas:
      return ".app";
    case Destino::Clap:
      return ".clap";
    case Destino::Vst3:
      return ".vst3";
    case Destino::Au:
      return ".component";
    case Destino::Dados:
      break;
  }
  return {};
}

// Splits at every '/' and keeps empty pieces: "a//b" gives "a", "", "b", and "" gives one empty
// piece. The result is therefore never empty, which resolver_alvo_do_link relies on when it drops
// the last piece.
std::vector<std::string_view> dividir(std::string_view texto) {
  std::vector<std::string_view> partes;
  std::size_t inicio = 0;
  while (true) {
    const std::size_t barra = texto.find('/', inicio);
    partes.push_back(texto.substr(inicio, barra - inicio));
    if (barra == std::string_view::npos) return partes;
    inicio = barra + 1;
  }
}

// One component's entries, checked one by one; the sets feed the checks that
// need the whole component.
struct Componente_ {
  // Points into componente.arquivos, so it is valid only while the component being checked lives.
  std::vector<const ArquivoDoPacote*> entradas;
  std::unordered_set<std::string> nomes_das_entradas;
  // Every entry path plus every folder prefix implied by one; links must resolve to one of these.
  CaminhosDoComponente caminhos;
  std::unordered_set<std::string> pastas;
  LinksDoComponente links;
  // Link paths in manifest order, so chains are checked, and the first bad one reported, in a
  // stable order.
  std::vector<std::string> links_em_ordem;
};

Resultado<void> validar_entrada(const ArquivoDoPacote& a, Componente_& c) {
  if (auto r = caminho_seguro_ascii(a.caminho); !r) return repassar(std::move(r));
  if (a.tamanho > kMaiorArquivo) {
    return recusa("arquivo maior que 4 GiB no pacote Mac: " + a.caminho);
  }
  c.entradas.push_back(&a);
  c.nomes_das_entradas.insert(a.caminho);
  c.caminhos.insert(a.caminho);
  // For "Contents/MacOS/app", adds "Contents" and "Contents/MacOS" as folders.
  for (std::size_t barra = a.caminho.find('/'); barra != std::string::npos;
       barra = a.caminho.find('/', barra + 1)) {
    std::string pasta = a.caminho.substr(0, barra);
    c.caminhos.insert(pasta);
    c.pastas.insert(std::move(pasta));
  }
  if (a.link) {
    const std::string& alvo = *a.link;
    // A link's recorded content is its target text. Size and digest must describe that text:
    // target "../x" needs size 4.
    if (a.modo != kModoDoLink || a.tamanho != alvo.size() || a.sha256 != sha256_hex(alvo)) {
      return recusa("metadados do link não conferem");
    }
    // The resolved path is dropped here; chains are checked only once every link of the component
    // is known.
    if (auto r = resolver_alvo_do_link(a.caminho, alvo); !r) return repassar(std::move(r));
    c.links.emplace(a.caminho, alvo);
    c.links_em_ordem.push_back(a.caminho);
  } else if (a.modo != kModoDeArquivo && a.modo != kModoExecutavel) {
    return recusa("permissões Mac inválidas");
  }
  return {};
}

Resultado<void> validar_componente(const Componente& componente) {
  Componente_ c;
  for (const auto& a : componente.arquivos) {
    if (auto r = validar_entrada(a, c); !r) return r;
  }

  // Folders count too: "Contents/a" and "contents/b" collide at "Contents" versus "contents".
  std::unordered_set<std::string> minusculos;
  for (const auto& caminho : c.caminhos) {
    if (!minusculos.insert(minusculas_ascii(caminho)).second) {
      return recusa("aliases de caminho no pacote Mac");
    }
  }
  // A path that begins with an entry and '/' puts that entry among the folders.
  for (const auto& nome : c.nomes_das_entradas) {
    if (c.pastas.contains(nome)) return recusa("arquivo ou link usado como pasta no pacote");
  }
  for (const auto& link : c.links_em_ordem) {
    if (auto r = validar_links(link, c.links, c.caminhos); !r) return r;
  }

  // A bundle needs Contents/Info.plist and a 0755 file under Contents/MacOS/, both regular files;
  // links do not count.
  if (componente.destino != Destino::Dados) {
    bool info = false;
    bool executavel = false;
    for (const ArquivoDoPacote* a : c.entradas) {
      if (a->link) continue;
      info = info || a->caminho == "Contents/Info.plist";
      executavel =
          executavel || (a->caminho.starts_with("Contents/MacOS/") && a->modo == kModoExecutavel);
    }
    if (!info || !executavel) return recusa("bundle Mac sem Info.plist ou executável");
  }
  return {};
}

}  // namespace

Resultado<void> validar_pacote_mac(const Manifesto& m) {
  if (!id_de_pacote_valido(m.produto) || m.formato != "tornavex-pacote/3" ||
      m.plataforma != "macos-arm64") {
    return recusa("identidade do pacote Mac inválida");
  }
  if (!m.legado.desinstalar.empty()) {
    return recusa("pacote Mac não pode ter desinstalador Windows");
  }

  std::unordered_set<std::string> partes;
  std::unordered_set<std::string> ids;
  std::set<std::pair<Destino, std::string>> destinos;
  for (const auto& componente : m.componentes) {
    if (auto r = caminho_seguro_ascii(componente.pasta); !r) return repassar(std::move(r));
    if (auto r = caminho_seguro_ascii(componente.parte.arquivo); !r) return repassar(std::move(r));

    // Lowercased, so "A.zip" and "a.zip" clash here even though the generic check compares exact
    // names.
    if (!partes.insert(minusculas_ascii(componente.parte.arquivo)).second) {
      return recusa("aliases de partes no pacote Mac");
    }

    // The folder must be a single name, no shortcut is allowed, and ids must be unique by exact
    // comparison.
    if (componente.pasta.find('/') != std::string::npos || !componente.atalho.empty() ||
        !id_de_pacote_valido(componente.id) || !ids.insert(componente.id).second) {
      return recusa("componente Mac inválido");
    }

    // A Clap component with folder "Synth.clap" passes and one with "Synth" fails. A Dados folder
    // must equal the product id.
    const bool pasta_certa =
        componente.destino == Destino::Dados
            ? componente.pasta == m.produto
            : termina_com(componente.pasta, sufixo_do_destino(componente.destino));
    // Keyed by destination and lowercased folder: "A.vst3" and "a.vst3" under Vst3 clash, while
    // the same name under two destinations does not.
    if (!pasta_certa ||
        !destinos.emplace(componente.destino, minusculas_ascii(componente.pasta)).second) {
      return recusa("destino Mac inválido ou repetido");
    }

    if (auto r = validar_componente(componente); !r) return r;
  }

  if (!m.abrir.empty()) {
    bool achou = false;
    for (const auto& componente : m.componentes) {
      // Abrir must equal, exactly, the folder of a Programas component, such as "Synth.app".
      achou = achou || (componente.destino == Destino::Programas && componente.pasta == m.abrir);
    }
    if (!achou) return recusa("Abrir deve indicar o bundle .app do pacote");
  }
  return {};
}

// Starts from the link's own folder and applies each target segment in turn. Link
// "Contents/MacOS/run" with target "../Resources/bin" gives [Contents, MacOS], then [Contents]
// after "..", then "Contents/Resources/bin".
Resultado<std::string> resolver_alvo_do_link(std::string_view caminho, std::string_view alvo) {
  bool alvo_valido = !alvo.empty() && alvo.size() <= kMaiorAlvo && alvo.front() != '/' &&
                     alvo.find('\\') == std::string_view::npos;
  for (char ch : alvo) alvo_valido = alvo_valido && static_cast<unsigned char>(ch) < 0x80;
  if (!alvo_valido) return recusa("alvo de link inválido");

  std::vector<std::string_view> segmentos = dividir(caminho);
  segmentos.pop_back();
  for (std::string_view s : dividir(alvo)) {
    if (s == ".") continue;
    // Comes from a target like "a//b" or one ending in '/'.
    if (s.empty()) return recusa("segmento vazio no link");
    if (s == "..") {
      // A ".." above the component root refuses the link.
      if (segmentos.empty()) return recusa("link sai do componente");
      segmentos.pop_back();
      continue;
    }
    if (auto r = caminho_seguro_ascii(s); !r) return repassar(std::move(r));
    segmentos.push_back(s);
  }
  // Link "a" with target "." ends here with nothing left.
  if (segmentos.empty()) return recusa("link aponta para a raiz do componente");

  std::string resolvido;
  for (std::string_view s : segmentos) {
    if (!resolvido.empty()) resolvido.push_back('/');
    resolvido.append(s);
  }
  return resolvido;
}

// Each round replaces the first prefix of the path that is a link with its resolved target,
// keeping the rest of the path. The loop ends when no prefix is a link, and that final path must
// exist in the component.
Resultado<void> validar_links(std::string_view caminho, const LinksDoComponente& links,
                              const CaminhosDoComponente& caminhos) {
  std::string atual(caminho);
  std::unordered_set<std::string> visitados;
  std::size_t saltos = 0;
  while (true) {
    // Catches chains that come back to a path, such as "a" pointing to "b" and "b" pointing to
    // "a".
    if (!visitados.insert(atual).second) return recusa("ciclo de links no componente");

    // The shortest prefix that is a link decides: a link among the folders of
    // the path is followed before the path itself.
    bool seguiu = false;
    for (std::size_t fim = atual.find('/');; fim = atual.find('/', fim + 1)) {
      const bool inteiro = fim == std::string::npos;
      const std::string prefixo = inteiro ? atual : atual.substr(0, fim);
      const auto link = links.find(prefixo);
      if (link != links.end()) {
        auto r = resolver_alvo_do_link(prefixo, link->second);
        if (!r) return repassar(std::move(r));
        // The rest of the path keeps its leading '/': link "A" with target "B" turns "A/x" into
        // "B/x".
        atual = inteiro ? std::move(*r) : *r + atual.substr(fim);
        // Allows at most links.size() steps, so a chain that never repeats a path still ends.
        if (saltos == links.size()) return recusa("cadeia de links inválida");
        ++saltos;
        seguiu = true;
        break;
      }
      if (inteiro) break;
    }
    if (!seguiu) break;
  }
  // A link may end at a folder implied by entries, not only at an entry.
  if (!caminhos.contains(atual)) return recusa("link aponta para uma entrada ausente");
  return {};
}

}  // namespace pacote
