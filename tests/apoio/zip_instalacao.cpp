/*
 * Sets up installs under a throwaway HOME. CasaDeTeste owns a temporary root holding a home and a
 * parts folder, and it reads its install locations while HOME points there. retrato turns a tree
 * into a map that tests compare, and com_prefixo filters such a map. duas_partes builds a
 * two-component manifest in which every file carries its version.
 */
#include "apoio/zip_instalacao.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>

#include "apoio/zip.hpp"

namespace apoio {

namespace fs = std::filesystem;

CasaDeTeste::CasaDeTeste(const std::string& nome_da_casa) {
  char modelo[] = "/tmp/tornavex-casa-XXXXXX";
  if (mkdtemp(modelo) == nullptr) throw std::runtime_error("mkdtemp");
  raiz = modelo;
  casa = raiz / nome_da_casa;
  partes = raiz / "partes";
  fs::create_directories(casa);
  fs::create_directories(partes);
  // Set before locais_de_instalacao is called, so it sees the new home; nothing restores HOME
  // afterwards.
  setenv("HOME", casa.c_str(), 1);
  auto l = pacote::locais_de_instalacao();
  if (!l) throw std::runtime_error("locais");
  locais = *l;
}

CasaDeTeste::~CasaDeTeste() {
  std::error_code ec;
  // Folders left read-only by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(raiz, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // is_directory follows links, so links are skipped to keep chmod from changing anything
    // outside raiz.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(raiz, ec);
}

std::map<std::string, std::string> retrato(const fs::path& raiz) {
  std::map<std::string, std::string> r;
  std::error_code ec;
  // A dangling link as root still counts as present, and a missing root gives an empty map.
  if (!fs::exists(fs::symlink_status(raiz))) return r;
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::end(it); ++it) {
    // Keyed by the path relative to raiz; any change of type, mode, link target or byte changes
    // the map.
    const auto rel = it->path().lexically_relative(raiz).string();
    struct stat st {};
    lstat(it->path().c_str(), &st);
    // Permission bits become a decimal string, so 0755 gives "493".
    const auto modo = std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      r[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      r[rel] = "pasta " + modo;
    } else {
      r[rel] = "arquivo " + modo + " " + ler_arquivo(it->path());
    }
  }
  return r;
}

std::map<std::string, std::string> com_prefixo(const std::map<std::string, std::string>& r,
                                               std::string_view prefixo) {
  std::map<std::string, std::string> saida;
  for (const auto& [k, v] : r) {
    const auto nome = fs::path(k).filename().string();
    if (nome.starts_with(prefixo)) saida.emplace(k, v);
  }
  return saida;
}

ManifestoDeTeste duas_partes(const std::string& versao) {
  auto m = manifesto_valido();
  m.versao = versao;
  m.componentes[0].arquivos.push_back(arquivo("Contents/Resources/sons/a.wav", "onda " + versao));
  m.componentes[0].arquivos.push_back(
      link_simbolico("Contents/Resources/atual", "../MacOS/sintetizador"));
  m.componentes.push_back(bundle("clap", "Sintetizador.clap"));
  for (auto& c : m.componentes) {
    for (auto& a : c.arquivos) {
      // Runs after the pushes, so the new wav also gains the line and reads "onda 2.0.0" followed
      // by "versao 2.0.0" and a newline.
      if (!a.link) a.conteudo += "versao " + versao + "\n";
    }
  }
  return m;
}

}  // namespace apoio
