/*
 * Works out the user's install folders under HOME and treats paths as lists of pieces split at
 * '/', with empty and "." pieces dropped and ".." kept as an ordinary piece. Comparison, canonical
 * form, parent and the remainder inside a folder all work on these pieces. The other functions
 * build on them: refusing symbolic links on any prefix of a destination, creating folders with
 * their missing ancestors, and taking a per-product lock file that only one caller can create.
 */
#include "pacote/locais.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "pacote/caminhos.hpp"
#include "plataforma/arquivos.hpp"

namespace pacote {

namespace {

// The pieces are views into the caller's string, so that string must outlive them.
struct Componentes {
  bool absoluto = false;
  std::vector<std::string_view> partes;
};

// Splits at '/', dropping empty and "." pieces.
Componentes componentes(std::string_view caminho) {
  Componentes c;
  c.absoluto = !caminho.empty() && caminho.front() == '/';
  std::size_t i = 0;
  // Looping while i <= size also takes the piece after the last '/'. For example, "/a//./b" gives
  // absoluto and the pieces {"a", "b"}, and the loop stops at i = 8 past a length of 7.
  while (i <= caminho.size()) {
    std::size_t fim = caminho.find('/', i);
    if (fim == std::string_view::npos) fim = caminho.size();
    const auto parte = caminho.substr(i, fim - i);
    if (!parte.empty() && parte != ".") c.partes.push_back(parte);
    i = fim + 1;
  }
  return c;
}

// Joins the first n pieces; an absolute path with n = 0 gives "/", and a relative one gives "".
std::string montar(bool absoluto, const std::vector<std::string_view>& partes, std::size_t n) {
  std::string s = absoluto ? "/" : "";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += '/';
    s += partes[i];
  }
  return s;
}

}  // namespace

Resultado<Locais> locais_de_instalacao() {
  const char* home = std::getenv("HOME");
  // An unset HOME and an empty or relative one are both refused, so every path built below is
  // absolute.
  if (home == nullptr) return erro(TipoDeErro::recusa, "pasta do usuário ausente");
  const std::string_view h(home);
  if (h.empty() || h.front() != '/')
    return erro(TipoDeErro::recusa, "pasta do usuário deve ser absoluta");
  const std::string biblioteca = juntar(h, "Library");
  const std::string plugins = juntar(biblioteca, "Audio/Plug-Ins");
  const std::string suporte = juntar(biblioteca, "Application Support/Tornavex");
  return Locais{juntar(h, "Applications/Tornavex"),
                juntar(plugins, "CLAP"),
                juntar(plugins, "VST3"),
                juntar(plugins, "Components"),
                juntar(suporte, "Produtos"),
                juntar(suporte, "Instalados")};
}

const std::string& pasta_do_destino(const Locais& locais, Destino destino) {
  switch (destino) {
    case Destino::Programas:
      return locais.programas;
    case Destino::Clap:
      return locais.clap;
    case Destino::Vst3:
      return locais.vst3;
    case Destino::Au:
      return locais.au;
    case Destino::Dados:
      return locais.dados;
  }
  // Reached only for a value outside the listed Destino cases, which falls back to the data
  // folder.
  return locais.dados;
}

std::string juntar(std::string_view pasta, std::string_view nome) {
  std::string s(pasta);
  // A separator is added only when one is missing, and an empty folder gives the name alone.
  if (!s.empty() && s.back() != '/') s += '/';
  s += nome;
  return s;
}

std::string forma_canonica(std::string_view caminho) {
  const auto c = componentes(caminho);
  return montar(c.absoluto, c.partes, c.partes.size());
}

// "/a/./b/" equals "/a/b", but "a/b" does not equal "/a/b", and "/a/../b" does not equal "/b"
// because ".." is never resolved.
bool caminhos_iguais(std::string_view a, std::string_view b) {
  const auto ca = componentes(a);
  const auto cb = componentes(b);
  return ca.absoluto == cb.absoluto && ca.partes == cb.partes;
}

std::optional<std::string> pasta_pai(std::string_view caminho) {
  const auto c = componentes(caminho);
  // "/a" gives "/", while "a" and "/" have no parent.
  if (c.partes.empty() || (!c.absoluto && c.partes.size() == 1)) return std::nullopt;
  return montar(c.absoluto, c.partes, c.partes.size() - 1);
}

std::optional<std::string> resto_dentro_da_pasta(std::string_view caminho, std::string_view pasta) {
  const auto cp = componentes(pasta);
  const bool absoluto = !caminho.empty() && caminho.front() == '/';
  if (absoluto != cp.absoluto) return std::nullopt;
  // Walk the file's pieces, matching the folder's significant ones; the rest is
  // the text after the last matched piece and its separator, kept as written so
  // that an odd spelling inside the remainder still meets the path rules.
  std::size_t i = 0, casadas = 0;
  while (casadas < cp.partes.size()) {
    // The path ran out before every piece of the folder was matched.
    if (i > caminho.size()) return std::nullopt;
    std::size_t fim = caminho.find('/', i);
    if (fim == std::string_view::npos) fim = caminho.size();
    const auto parte = caminho.substr(i, fim - i);
    i = fim + 1;
    if (parte.empty() || parte == ".") continue;
    if (parte != cp.partes[casadas]) return std::nullopt;
    ++casadas;
  }
  // Separators and "." right after the folder belong to neither side: "/p//x"
  // and "/p/./x" lie in "/p" as "x", just as "/p/x" does.
  while (i <= caminho.size()) {
    std::size_t fim = caminho.find('/', i);
    if (fim == std::string_view::npos) fim = caminho.size();
    const auto parte = caminho.substr(i, fim - i);
    if (!parte.empty() && parte != ".") break;
    i = fim + 1;
  }
  if (i > caminho.size()) return std::string{};
  return std::string(caminho.substr(i));
}

Resultado<void> sem_links_no_caminho(const std::string& caminho) {
  const auto c = componentes(caminho);
  // Checks from the longest prefix down, without following links. Prefixes that do not exist yet
  // are skipped, since the folders are created afterwards.
  for (std::size_t n = c.partes.size(); n > 0; --n) {
    const std::string prefixo = montar(c.absoluto, c.partes, n);
    auto st = plataforma::estado_sem_seguir(prefixo);
    if (!st) {
      if (st.erro().codigo == ENOENT) continue;
      return do_sistema(st.erro());
    }
    if (S_ISLNK(st->st_mode)) return erro(TipoDeErro::recusa, "link no destino de instalação");
  }
  return {};
}

namespace {

// mkdir of the folder, making missing ancestors first only when needed, so that
// the common case (the parent exists) costs one call.
Resultado<void> criar_pastas(const std::string& pasta) {
  auto r = plataforma::criar_pasta(pasta, 0777);
  if (r) return {};
  if (r.erro().codigo == EEXIST) {
    auto st = plataforma::estado(pasta);
    // An existing entry counts only if it is a directory; any other kind is reported with the
    // mkdir error.
    if (st && S_ISDIR(st->st_mode)) return {};
    return do_sistema(r.erro());
  }
  if (r.erro().codigo != ENOENT) return do_sistema(r.erro());
  const auto pai = pasta_pai(pasta);
  if (!pai) return do_sistema(r.erro());
  if (auto rp = criar_pastas(*pai); !rp) return rp;
  auto de_novo = plataforma::criar_pasta(pasta, 0777);
  if (de_novo) return {};
  // Another process may create the folder between the two mkdir calls, and that is accepted too.
  if (de_novo.erro().codigo == EEXIST) {
    auto st = plataforma::estado(pasta);
    if (st && S_ISDIR(st->st_mode)) return {};
  }
  return do_sistema(de_novo.erro());
}

}  // namespace

Resultado<void> garantir_pasta(const std::string& pasta) {
  // The check runs before creation, so no folder is made through a link that already exists.
  if (auto r = sem_links_no_caminho(pasta); !r) return r;
  if (auto r = criar_pastas(pasta); !r) return r;
  // A link that appeared while the folders were made is caught here.
  return sem_links_no_caminho(pasta);
}

Resultado<std::string> travar_produto(const std::string& instalados, std::string_view produto) {
  if (!id_de_pacote_valido(produto)) return erro(TipoDeErro::recusa, "produto inválido");
  if (auto r = garantir_pasta(instalados); !r) return tornavex::falha(std::move(r).erro());
  std::string trava = juntar(instalados, std::string(produto) + ".lock");
  // Created exclusively, so a lock file left by another run, or by an interrupted one, refuses the
  // operation until it is removed.
  auto fd = plataforma::criar_exclusivo(trava, 0666);
  if (!fd)
    return erro(TipoDeErro::recusa, "há outra operação ou operação interrompida neste produto");
  return trava;
}

}  // namespace pacote
